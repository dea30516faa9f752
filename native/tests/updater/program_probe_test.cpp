// The trial run of a new version's program before it may replace the running one.
#include "updater/program_probe.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support/eventually.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "updater/fixtures.h"

namespace auro::updater {
namespace {

config::SemVer version(const char* text) { return *config::parse_semver(text); }

// `text` as the program of the unpacked folder `dir`.
void write_program(const test::TempDir& dir, const std::string& text) {
  test::write_file(dir.path() / "jvw-auro", text);
  std::filesystem::permissions(dir.path() / "jvw-auro", std::filesystem::perms(0755));
}

// Whether a process of the group `group` still runs; one that has ended and
// only waits for its parent to collect it does not count.
bool group_runs(pid_t group) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string stat = test::slurp(entry.path() / "stat");
    // "pid (name) state ppid pgrp ...": the name may hold anything, even ") ".
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long its_group = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &its_group) != 3) continue;
    if (its_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

TEST(ProgramProbe, TheNewProgramMustAnswerWithItsVersionInTime) {
  struct Case {
    const char* name;
    std::string program;
    const char* error;      // after "the new version's program does not run here: "; nullptr: runs
    int limit_ms = 120000;  // generous, but for the program that never answers
  };
  const Case cases[] = {
      {"answers its version", "#!/bin/sh\n[ \"$1\" = --version ] && [ $# = 1 ] && echo 0.1.17\n", nullptr},
      {"ends at once with an error", "#!/bin/sh\nexit 3\n", "its --version ended with code 3"},
      {"is killed", "#!/bin/sh\nkill -9 $$\n", "its --version ended with signal 9"},
      {"prints another version", "#!/bin/sh\necho 0.1.16\n",
       "its --version printed \"0.1.16\", where 0.1.17 alone was awaited"},
      {"prints its version and more", "#!/bin/sh\necho 0.1.17; echo ready\n",
       "its --version printed \"0.1.17\" and more, where 0.1.17 alone was awaited"},
      {"prints nothing", "#!/bin/sh\n",
       "its --version printed something else, where 0.1.17 alone was awaited"},
      {"is built for another machine", std::string("\x7f") + "ELF\x02\x01\x01 not for this machine",
       "Exec format error (os error 8)"},
      {"starts something that never ends", "#!/bin/sh\nsleep 300 &\nwait\n",
       "it did not answer --version within 500 ms", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write_program(dir, c.program);
    const auto started = std::chrono::steady_clock::now();
    const auto s = check_program_runs(dir.path(), version("0.1.17"), std::chrono::milliseconds(c.limit_ms));
    if (!c.error) {
      EXPECT_TRUE(s) << s.error();
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), std::string("the new version's program does not run here: ") + c.error);
    // What the program started was ended with it: nothing holds the answer back.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(200));
  }
}

TEST(ProgramProbe, TheLimitHoldsWhateverTheProgramDoesWithItsOutputAndItsWholeGroupEnds) {
  // Each program first writes its process group (its own id) beside itself.
  const std::string records_group = "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/group\"\n";
  struct Case {
    const char* name;
    std::string program;
    const char* error;  // after "the new version's program does not run here: "; nullptr: runs
  };
  const Case cases[] = {
      {"closes its output and stays", records_group + "exec >&- 2>&-\nsleep 30\n",
       "it did not answer --version within 2 s"},
      {"closes its output and waits for a child", records_group + "exec >&- 2>&-\nsleep 30 &\nwait\n",
       "it did not answer --version within 2 s"},
      {"keeps its output open in a child", records_group + "sleep 30 &\nwait\n",
       "it did not answer --version within 2 s"},
      {"answers and leaves a child running", records_group + "sleep 30 >/dev/null 2>&1 &\necho 0.1.17\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write_program(dir, c.program);
    const auto started = std::chrono::steady_clock::now();
    const auto s = check_program_runs(dir.path(), version("0.1.17"), std::chrono::seconds(2));
    // Far below the 30 s its sleep would hold the check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    if (c.error) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), std::string("the new version's program does not run here: ") + c.error);
    } else {
      EXPECT_TRUE(s) << s.error();
    }
    const std::string group = test::slurp(dir.path() / "group");
    ASSERT_FALSE(group.empty()) << "the program did not start within the limit";
    const pid_t id = static_cast<pid_t>(std::stol(group));
    EXPECT_TRUE(test::eventually([id] { return !group_runs(id); }, std::chrono::seconds(20)))
        << "a process of group " << id << " still runs";
  }
}

}  // namespace
}  // namespace auro::updater
