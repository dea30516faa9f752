#include "models/download_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "util/thread.h"

namespace auro {
namespace {

// Jobs that are still held up when join is called have ended when it returns,
// a panicking one included, and later jobs start after the ended ones.
TEST(JobThreads, JoinWaitsForEveryJobStartedSoFar) {
  JobThreads threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ended{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(threads.start([&] {
      released.wait();
      ++ended;
    }));
  }
  const auto previous = set_panic_handler([](const std::string&) {});
  ASSERT_TRUE(threads.start([&] {
    released.wait();
    ++ended;
    panic("a job that fails");
  }));
  EXPECT_EQ(ended.load(), 0);
  release.set_value();
  threads.join();
  EXPECT_EQ(ended.load(), 3);
  set_panic_handler(previous);

  ASSERT_TRUE(threads.start([&] { ++ended; }));
  threads.join();
  EXPECT_EQ(ended.load(), 4);
}

}  // namespace
}  // namespace auro
