#include "report/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

using test::slurp;

void put(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

TEST(LogStamp, Vectors) {
  using std::chrono::seconds;
  using tp = std::chrono::system_clock::time_point;
  struct Case {
    long long secs;
    const char* want;
  } cases[] = {
      {-5, "d0 00:00:00Z"},
      {0, "d0 00:00:00Z"},
      {86401, "d1 00:00:01Z"},
      {20480LL * 86400 + 7 * 3600 + 5 * 60 + 9, "d20480 07:05:09Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_stamp(tp(seconds(c.secs))), c.want) << c.secs;
}

TEST(LogCut, KeepsWholeLinesAfterMiddle) {
  struct Case {
    std::string content;
    std::string kept;
  } cases[] = {
      {"aaaa\nbbbb\ncccc\n", "cccc\n"},  // middle at 7, inside "bbbb"
      {"ab\ncd", "cd"},                  // middle is the line feed itself
      {"abcdefgh\n", ""},                // only line feed is the last byte
      {"abcdefgh", "efgh"},              // no line feed after the middle
  };
  for (const auto& c : cases) EXPECT_EQ(log_cut_keep(c.content), c.kept) << c.content;
}

TEST(LogCut, MiddleInsideCyrillicCharacter) {
  // "яя" is four bytes; with one ASCII byte before it the middle (2) falls
  // on the second byte of the first "я" and must move to the next character.
  std::string content = "xяя";
  EXPECT_EQ(log_cut_keep(content), "я");
}

class LogFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path file() const { return dir.path() / "logs" / "auro.log"; }
};

TEST_F(LogFile, WritesLinesAndTails) {
  init_log(dir.path() / "logs");
  EXPECT_EQ(log_tail(30), "");  // no file yet
  log_line("one");
  log_line("two\nthree");
  std::string content = slurp(file());
  ASSERT_EQ(std::count(content.begin(), content.end(), '\n'), 3);
  EXPECT_EQ(content.substr(0, 1), "d");
  EXPECT_NE(content.find(" one\n"), std::string::npos);
  EXPECT_TRUE(log_tail(2).ends_with(" two\nthree"));
}

TEST_F(LogFile, TailDropsCarriageReturns) {
  init_log(dir.path() / "logs");
  put(file(), "a\nb\r\nc\n");
  EXPECT_EQ(log_tail(2), "b\nc");
  EXPECT_EQ(log_tail(5), "a\nb\nc");
  put(file(), "a\n\nb");
  EXPECT_EQ(log_tail(5), "a\n\nb");
  put(file(), "\xff\xfe\n");
  EXPECT_EQ(log_tail(5), "");
}

TEST_F(LogFile, CutsOnlyAboveTheLimit) {
  init_log(dir.path() / "logs");
  // A line of 1,023 letters and a line feed, 512 times: exactly the limit.
  std::string line(1023, 'x');
  line += '\n';
  std::string exact;
  for (int i = 0; i < 512; ++i) exact += line;
  ASSERT_EQ(exact.size(), kLogLimit);

  put(file(), exact);
  log_line("new");
  EXPECT_GT(std::filesystem::file_size(file()), kLogLimit);  // appended, not cut

  put(file(), exact + "y");
  log_line("new");
  std::string after = slurp(file());
  // Cut at the first line feed at or after 262,144: 256 whole lines remain.
  EXPECT_TRUE(after.starts_with(line));
  EXPECT_LT(after.size(), kLogLimit / 2 + 100);
  EXPECT_NE(after.find("yd"), std::string::npos);
  EXPECT_TRUE(after.ends_with(" new\n"));
}

TEST_F(LogFile, CutWithCyrillicAtTheMiddleKeepsWholeText) {
  init_log(dir.path() / "logs");
  // 524,289 bytes, all two-byte letters but one ASCII byte in front, so the
  // middle byte is a continuation byte; no line feed follows it.
  std::string content = "x";
  while (content.size() < kLogLimit) content += "я";
  ASSERT_EQ(content.size(), kLogLimit + 1);
  put(file(), content);
  log_line("после");
  std::string after = slurp(file());
  EXPECT_TRUE(after.starts_with("я"));
  EXPECT_TRUE(after.ends_with(" после\n"));
}

TEST_F(LogFile, InvalidUtf8IsNeverCut) {
  init_log(dir.path() / "logs");
  std::string content(kLogLimit + 10, 'a');
  content[5] = '\xff';
  put(file(), content);
  log_line("z");
  EXPECT_GT(std::filesystem::file_size(file()), kLogLimit + 10);
}

}  // namespace
}  // namespace auro
