/*
 * Tests a descriptor owner: moving it hands the descriptor on and empties the source, only the
 * last holder closes it when the scope ends, and an explicit close reports success once and
 * failure afterwards.
 */
#include "util/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace auro {
namespace {

// F_GETFD fails with -1 on a descriptor that is not open, so this tells whether raw has been
// closed.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnceAndHandsItOnWhenMoved) {
  int raw = -1;
  {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = first.get();
    ASSERT_GE(raw, 0);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, CloseReportsWhetherTheCloseWorked) {
  UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  const int raw = fd.get();
  EXPECT_TRUE(fd.close());
  EXPECT_EQ(fd.get(), -1);
  EXPECT_FALSE(is_open(raw));
  errno = 0;
  EXPECT_FALSE(fd.close());
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace auro
