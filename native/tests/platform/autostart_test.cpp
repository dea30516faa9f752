/*
 * Tests the session autostart helpers. These cover quoting the executable for the Exec line;
 * writing and removing the entry file; the first-start rule, which leaves copies inside the build
 * tree alone; reading whether an existing entry would run; the OS error text on failure; and
 * detecting the --hidden switch. Each test works in its own TempDir, through an AutostartPaths
 * value that names the entry file, the executable and the build folder.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace auro {
namespace {

using test::slurp;

// The argument is always wrapped in double quotes. Each of `$`, a backtick and `"` gets two
// backslashes before it, and a backslash becomes four. For example, "/x/a\b" becomes "/x/a\\\\b".
// A `%` is doubled.
TEST(Autostart, ExecQuoting) {
  struct Case {
    const char* arg;
    const char* want;
  } cases[] = {
      {"/opt/auro/auro", R"("/opt/auro/auro")"},
      {"/home/a b/auro", R"("/home/a b/auro")"},
      {"/x/$(rm -rf ~)/auro", R"("/x/\\$(rm -rf ~)/auro")"},
      {"/x/`id`/a\"b", R"("/x/\\`id\\`/a\\"b")"},
      {"/x/a\\b", R"("/x/a\\\\b")"},
      {"/x/100%/auro", R"("/x/100%%/auro")"},
  };
  for (const auto& c : cases) {
    auto q = quote_exec_arg(c.arg);
    ASSERT_TRUE(q) << c.arg;
    EXPECT_EQ(*q, c.want) << c.arg;
  }
  // A newline cannot be quoted, so the result is an error.
  EXPECT_FALSE(quote_exec_arg("/x/a\nb"));
}

TEST(Autostart, WritesAndDeletesEntry) {
  test::TempDir dir;
  // The cfg/autostart folders do not exist yet, and writing must still succeed. The executable's
  // path holds a space, which tests the quoting.
  AutostartPaths paths{dir.path() / "cfg" / "autostart" / "net.jvw.auro.desktop",
                       "/opt/Auro Caption/auro", dir.path() / "build"};
  ASSERT_TRUE(set_run_value(true, paths));
  std::string entry = slurp(paths.entry);
  // The line is matched with the newlines on both sides, so the Exec key must be exactly the
  // quoted path followed by " --hidden".
  EXPECT_NE(entry.find("\nExec=\"/opt/Auro Caption/auro\" --hidden\n"), std::string::npos);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));

  ASSERT_TRUE(set_run_value(false, paths));
  EXPECT_FALSE(std::filesystem::exists(paths.entry));
  // Turning autostart off is idempotent: a second removal finds no file and still succeeds.
  EXPECT_TRUE(set_run_value(false, paths)) << "deleting a missing entry succeeds";
}

TEST(Autostart, FirstStartOfABuildTreeWritesNothingButTheUsersSwitchDoes) {
  test::TempDir dir;
  AutostartPaths paths{dir.path() / "autostart" / "net.jvw.auro.desktop",
                       dir.path() / "build" / "native" / "auro", dir.path() / "build"};
  // The executable sits under the build folder, so the first start writes nothing and autostart
  // stays off.
  ASSERT_TRUE(set_run_value_at_first_start(paths));
  EXPECT_FALSE(std::filesystem::exists(paths.entry));
  EXPECT_FALSE(autostart_in_force(paths));
  // Switched on by the user: an entry that starts this very copy.
  ASSERT_TRUE(set_run_value(true, paths));
  EXPECT_NE(slurp(paths.entry).find("\nExec=\"" + paths.executable.string() + "\" --hidden\n"), std::string::npos);
  EXPECT_TRUE(autostart_in_force(paths));
  ASSERT_TRUE(set_run_value(false, paths));
  EXPECT_FALSE(std::filesystem::exists(paths.entry));
  // A folder whose name only starts like the build tree is not inside it.
  paths.executable = dir.path() / "build2" / "auro";
  ASSERT_TRUE(set_run_value_at_first_start(paths));
  EXPECT_TRUE(std::filesystem::exists(paths.entry));
}

// An entry counts when it exists and neither Hidden=true nor the autostart-enabled key set to
// false appears in its [Desktop Entry] group. Blanks around "=" and a CRLF ending are tolerated,
// and keys in other groups are ignored.
TEST(Autostart, InForceIsWhatTheSessionWouldStart) {
  struct Case {
    const char* entry;  // nullptr: no file
    bool in_force;
  } cases[] = {
      {nullptr, false},
      {"[Desktop Entry]\nType=Application\nExec=auro --hidden\n", true},
      {"[Desktop Entry]\nExec=auro --hidden\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=auro --hidden\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      // Only the main group counts.
      {"[Desktop Entry]\nExec=auro\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    AutostartPaths paths{dir.path() / "net.jvw.auro.desktop", "/opt/auro", ""};
    if (c.entry) std::ofstream(paths.entry, std::ios::binary) << c.entry;
    EXPECT_EQ(autostart_in_force(paths), c.in_force) << (c.entry ? c.entry : "(none)");
  }
  test::TempDir dir;
  AutostartPaths folder{dir.path() / "net.jvw.auro.desktop", "/opt/auro", ""};
  // A folder at the entry's path reads as not in force rather than as an error.
  std::filesystem::create_directories(folder.entry);
  EXPECT_FALSE(autostart_in_force(folder)) << "a folder in the entry's place";
}

TEST(Autostart, UnwritableFolderGivesSystemText) {
  // Root bypasses permission bits, so the write could not fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ro");
  ::chmod((dir.path() / "ro").c_str(), 0500);
  // The 0500 folder allows reading and entering but not creating files. The error is the system's
  // message followed by "(os error 13)".
  AutostartPaths paths{dir.path() / "ro" / "net.jvw.auro.desktop", "/opt/auro", ""};
  auto r = set_run_value(true, paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

TEST(Autostart, FailureWhenTheEntryPathIsAFolder) {
  test::TempDir dir;
  AutostartPaths paths{dir.path() / "entry", "/opt/auro", ""};
  std::filesystem::create_directories(paths.entry / "child");
  // Removing a folder that holds a child fails. Only the "(os error N)" form is checked, not N.
  auto r = set_run_value(false, paths);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(")")) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
}

TEST(Autostart, HiddenSwitch) {
  using V = std::vector<std::string>;
  // Only an exact "--hidden" counts, at any position. The case differs in "--HIDDEN", and
  // "--hidden=1" carries a value, so neither counts.
  EXPECT_TRUE(is_started_hidden(V{"/opt/auro", "--hidden"}));
  EXPECT_TRUE(is_started_hidden(V{"/opt/auro", "-v", "--hidden", "x"}));
  EXPECT_FALSE(is_started_hidden(V{"/opt/auro", "--HIDDEN"}));
  EXPECT_FALSE(is_started_hidden(V{"/opt/auro", "--hidden=1"}));
  // With no argument list, the process's own arguments are checked.
  EXPECT_FALSE(is_started_hidden());  // this test binary runs without it
}

}  // namespace
}  // namespace auro
