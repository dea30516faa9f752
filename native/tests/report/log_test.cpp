#include "report/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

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
}

TEST_F(LogFile, DamagedBytesDoNotStopTheTail) {
  // A full disk can end a line inside a two-byte letter; the next line then
  // follows the lone first byte. Error reports still need the lines.
  init_log(dir.path() / "logs");
  const struct {
    std::string content;
    std::string tail;
  } cases[] = {
      {"d1 00:00:00Z при\xD0" "d1 00:00:01Z after\nlast\n",
       "d1 00:00:00Z при\uFFFD" "d1 00:00:01Z after\nlast"},
      {"\xff\xfe\n", "\uFFFD\uFFFD"},
      {"a\n\xE2\x82\nb\r\n", "a\n\uFFFD\uFFFD\nb"},  // a three-byte letter cut after two
  };
  for (const auto& c : cases) {
    put(file(), c.content);
    EXPECT_EQ(log_tail(5), c.tail) << c.content;
  }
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

TEST_F(LogFile, DamagedBytesDoNotStopTheCut) {
  init_log(dir.path() / "logs");
  // Lines of 1,023 bytes; one in the older half and one in the newer half
  // end inside a Cyrillic letter, as a write cut short by a full disk leaves.
  std::string line(1023, 'x');
  line += '\n';
  std::string damaged(1021, 'x');
  damaged += "\xD0\n";
  std::string content;
  for (int i = 0; i < 513; ++i) content += i == 10 || i == 400 ? damaged : line;
  ASSERT_GT(content.size(), kLogLimit);
  put(file(), content);
  log_line("after");
  std::string after = slurp(file());
  EXPECT_LT(after.size(), kLogLimit / 2 + 100);
  EXPECT_TRUE(after.starts_with(line));
  EXPECT_TRUE(after.ends_with(" after\n"));
  EXPECT_NE(after.find(damaged), std::string::npos);  // the newer half is kept as it was
  EXPECT_TRUE(log_tail(1).ends_with(" after"));
}

TEST_F(LogFile, CutThatCannotWriteItsNewFileLeavesTheOldLogWhole) {
  init_log(dir.path() / "logs");
  std::string content;
  while (content.size() <= kLogLimit) content += "d1 00:00:00Z a line of the old log\n";
  put(file(), content);
  // A folder where the cut's new file would go makes writing it fail.
  std::filesystem::create_directories(dir.path() / "logs" / "auro.log.tmp");
  log_line("new");
  std::string after = slurp(file());
  EXPECT_TRUE(after.starts_with(content));
  EXPECT_TRUE(after.ends_with(" new\n"));

  // Once it can be written, the cut goes through and leaves nothing beside the log.
  std::filesystem::remove(dir.path() / "logs" / "auro.log.tmp");
  log_line("newer");
  EXPECT_LT(std::filesystem::file_size(file()), kLogLimit / 2 + 100);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "logs"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(LogFile, LinesFromManyThreadsSurviveTheCut) {
  init_log(dir.path() / "logs");
  // Each round starts just above the limit and lets several threads write at
  // once, so that they all meet the cut: every line must come out whole, once.
  constexpr int kThreads = 4;
  constexpr int kLines = 20;
  constexpr int kRounds = 10;
  std::string old_log;
  while (old_log.size() <= kLogLimit) old_log += "d1 00:00:00Z old\n";
  const std::regex whole(R"(d\d+ \d\d:\d\d:\d\dZ (old|w(\d) (\d+)))");
  for (int round = 0; round < kRounds; ++round) {
    put(file(), old_log);
    std::latch start(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t, &start] {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i) log_line("w" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& w : writers) w.join();

    std::vector<std::vector<int>> seen(kThreads);
    std::istringstream in(slurp(file()));
    std::string got;
    while (std::getline(in, got)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got, m, whole)) << "round " << round << ": " << got;
      if (m[2].matched) seen[std::stoi(m[2])].push_back(std::stoi(m[3]));
    }
    std::vector<int> all(kLines);
    std::iota(all.begin(), all.end(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], all) << "round " << round << ", thread " << t;
    EXPECT_LT(std::filesystem::file_size(file()), kLogLimit / 2 + 10'000) << "round " << round;
  }
}

}  // namespace
}  // namespace auro
