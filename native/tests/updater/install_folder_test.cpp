// The install folder as updates see it: which folder is Auro's own, the
// swap and the clean-up at start.
#include "updater/install_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "report/log.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "updater/fixtures.h"
#include "updater/package_unpack.h"

namespace auro::updater {
namespace {

// The parse result is dereferenced unchecked, so the literal must be a well-formed version; this
// file passes only plain ones such as "0.1.17".
config::SemVer version(const char* text) { return *config::parse_semver(text); }

// An install of `version` made as an update makes it: a package unpacked.
void install_at(const std::filesystem::path& folder, const std::string& version,
                std::vector<test::Entry> entries = {}) {
  // The package sits beside the target as a hidden file named after it: folder /t/jvw-auro gives
  // /t/.jvw-auro.tar.gz. It is removed before the unpack status is checked, so a failed unpack
  // leaves no stray package in the parent's listing.
  const auto package = folder.parent_path() / ("." + folder.filename().string() + ".tar.gz");
  // An empty list means the standard runnable install of `version`; a non-empty list is written as
  // given, so a test can unpack a partial or reordered package.
  if (entries.empty()) entries = test::install_entries(version);
  std::filesystem::create_directories(folder.parent_path());
  test::write_package(package, entries);
  // The updater's own unpack is used, so the folder gets the marker and layout that a real update
  // leaves behind.
  const auto s = unpack_package(package, folder);
  std::filesystem::remove(package);
  if (!s) throw std::runtime_error(s.error());
}

// Lists only the direct children, dot-names included, and sorts them so tests can compare against
// a fixed vector whatever order the directory yields.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each case starts from a freshly unpacked 0.1.16 install and changes one thing. check_own_folder
// must then either accept the folder or fail with the common prefix plus a case-specific fragment.
TEST(InstallFolder, OnlyWhatTheMarkerListsMakesAFolderAurosOwn) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    const char* error_part;  // nullptr: the folder is Auro's own
  };
  // Fragments are matched as substrings, so several stop at "which" and check only the reported
  // path. Folders are reported with a trailing slash (bin/, lib/data.bin/) and files without one.
  const Case cases[] = {
      {"a package as it was unpacked", [](const auto&) {}, nullptr},
      {"a file of the user's beside the program",
       [](const auto& f) { test::write_file(f / "notes.txt", "mine"); },
       "the folder also holds notes.txt, which no package of Auro put there"},
      {"a file of the user's in a listed folder",
       [](const auto& f) { test::write_file(f / "lib/mine.txt", "mine"); },
       "the folder also holds lib/mine.txt, which"},
      {"a folder of the user's",
       [](const auto& f) {
         // An unlisted folder is reported by its own name, bin/, not by the file inside it.
         std::filesystem::create_directories(f / "bin");
         test::write_file(f / "bin/tool", "mine");
       },
       "the folder also holds bin/, which"},
      {"a listed file replaced by a folder",
       [](const auto& f) {
         // A listed file replaced by a folder of the same name must still fail, so the check
         // compares the kind of entry as well as its path.
         std::filesystem::remove(f / "lib/data.bin");
         std::filesystem::create_directories(f / "lib/data.bin");
       },
       "the folder also holds lib/data.bin/, which"},
      {"a link", [](const auto& f) { std::filesystem::create_symlink("/etc", f / "lib/etc"); },
       "the folder also holds lib/etc, which"},
      {"the marker of an older install that lists nothing (a shared prefix such as ~/.local)",
       [](const auto& f) {
         // Overwrites the marker with text that has neither a version line nor entry lines.
         test::write_file(f / "install-folder.txt", "This folder is an installed Auro.\n");
       },
       "lists no version and no files"},
      {"a marker with a line of another kind",
       [](const auto& f) {
         // The third line matches no known kind; the error counts marker lines from 1.
         test::write_file(f / "install-folder.txt", "version 0.1.16\nentry jvw-auro\nkeep all\n");
       },
       "install-folder.txt, line 3: neither a comment, the version nor an entry"},
      {"a marker that lists a path outside the folder",
       [](const auto& f) {
         // An entry that climbs out with .. is refused, and the error names its marker line, 2.
         test::write_file(f / "install-folder.txt", "version 0.1.16\nentry ../x\n");
       },
       "install-folder.txt, line 2: not a path inside the folder"},
  };
  // Each case gets its own TempDir, so one case's changes cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto folder = dir.path() / "jvw-auro";
    install_at(folder, "0.1.16");
    c.arrange(folder);
    const auto s = check_own_folder(folder);
    // nullptr means the folder must be accepted; the error is streamed only to explain an
    // unexpected failure.
    if (!c.error_part) {
      EXPECT_TRUE(s) << s.error();
      continue;
    }
    // ASSERT stops this case before s.error() is read on a result that holds no error.
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Auro does not update itself in " + folder.string() + ": "))
        << s.error();
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << s.error();
  }
}

// check_install must match the marker's version against the one asked for, find every listed
// entry, and find nothing unlisted.
TEST(InstallFolder, AnUnpackedPackageMustBeWholeAndOfTheOfferedVersion) {
  test::TempDir dir;
  const auto folder = dir.path() / "fresh";
  install_at(folder, "0.1.17");
  EXPECT_TRUE(check_install(folder, version("0.1.17")));
  EXPECT_EQ(check_install(folder, version("0.1.18")).error(),
            "the update package holds version 0.1.17, not the 0.1.18 its manifest names");
  // Removing a listed file turns the result into a "lacks" error that names its path relative to
  // the folder.
  std::filesystem::remove(folder / "lib/data.bin");
  EXPECT_EQ(check_install(folder, version("0.1.17")).error(),
            "the update package lacks lib/data.bin, which its install-folder.txt lists");
  // The listed file is put back, so the only difference left is the unlisted lib/extra.
  test::write_file(folder / "lib/data.bin", "x");
  test::write_file(folder / "lib/extra", "x");
  EXPECT_EQ(check_install(folder, version("0.1.17")).error(),
            "the update package holds lib/extra, which its install-folder.txt does not list");
}

// check_rights is run twice: in a forked child as a user who cannot change the install's parent,
// then in the test process as the owner, who can.
TEST(InstallFolder, OnlyAUserWhoMayChangeTheFolderAndItsParentMayReplaceIt) {
  // Another user than the folders' owner: nobody, when the tests run as root.
  test::TempDir dir;
  // Opens the temporary folder to 0755 so another user can reach the install path but not write
  // along it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto install = dir.path() / "system/jvw-auro";
  install_at(install, "0.1.16");
  std::filesystem::permissions(install.parent_path(), std::filesystem::perms(0755));
  std::filesystem::permissions(install, std::filesystem::perms(0755));
  const auto as_other_user = [&](const std::string& expected) {
    // Forking confines the identity change to the child. The chmod it may make changes the file
    // system, though, so the parent restores mode 0755 after waiting.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group is dropped before the user, since after setuid the process may no longer change
      // its group; a failed switch exits with 2.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      if (::geteuid() != 0) {
        // Not root: the owner itself, kept out by the modes alone.
        ::chmod(install.parent_path().c_str(), 0555);
      }
      // The exit code carries the outcome back: 0 means the result matched `expected`, 3 an
      // unexpected refusal, 4 a missing or different error, and 2 a failed switch. -1 means the
      // child did not exit normally.
      const auto s = check_rights(install);
      ::_exit(expected.empty() ? (s ? 0 : 3) : (!s && s.error() == expected ? 0 : 4));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(install.parent_path().c_str(), 0755);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The expected text names the parent folder, which is the one the child may not change, and
  // embeds the system error as the updater formats it.
  EXPECT_EQ(as_other_user("Auro cannot update itself in " + install.string() +
                          ": this user may not change " + install.parent_path().string() +
                          " (Permission denied (os error 13)); the folder's owner must install "
                          "the new version"),
            0);
  // Runs after the child has finished and the parent's mode is back to 0755, as the owner.
  EXPECT_TRUE(check_rights(install)) << "the owner may";
}

// For each errno, both the swap and the trial must fail with the same text and leave both trees
// untouched. Injecting the rename function lets a test stand in for a file system without a
// one-step exchange. After the loop the real exchange runs.
TEST(InstallFolder, TheSwapIsAnExchangeOrNothing) {
  for (const int err : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(err);
    test::TempDir dir;
    const auto install = dir.path() / "jvw-auro";
    const auto fresh = dir.path() / ".jvw-auro.update-x";
    install_at(install, "0.1.16");
    install_at(fresh, "0.1.17");
    // The stub fails every call with the chosen errno, so swap_in sees an exchange that cannot
    // happen.
    const auto s = swap_in(install, fresh, [err](const char*, const char*) {
      errno = err;
      return -1;
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "the file system of " + dir.path().string() +
                             " cannot swap two folders in one step, so Auro does not update "
                             "itself there (an update cut off half-way would leave no Auro at "
                             "all); install the new version by hand");
    // Each tree still holds its own program, so nothing was moved half-way.
    EXPECT_EQ(test::slurp(install / "jvw-auro"), "#!/bin/sh\necho 0.1.16\n");
    EXPECT_EQ(test::slurp(fresh / "jvw-auro"), "#!/bin/sh\necho 0.1.17\n");
    // No .old- folder or other temporary name is left in the parent.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".jvw-auro.update-x", "jvw-auro"}));
    // The same refusal before anything is downloaded, from a trial on two empty folders.
    std::filesystem::remove_all(fresh);
    const auto tried = check_exchange(install, [err](const char*, const char*) {
      errno = err;
      return -1;
    });
    // The trial gives the same refusal as the swap, so the user sees one message whether the
    // problem shows before or after the download.
    EXPECT_EQ(tried.error(), s.error());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"jvw-auro"});
  }
  test::TempDir dir;
  const auto install = dir.path() / "jvw-auro";
  install_at(install, "0.1.16");
  install_at(dir.path() / ".jvw-auro.update-x", "0.1.17");
  // With the real exchange, the trial succeeds and leaves both the existing update folder and the
  // install as they were.
  const auto tried = check_exchange(install);
  EXPECT_TRUE(tried) << tried.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".jvw-auro.update-x", "jvw-auro"}));
  // After the swap, the install path runs 0.1.17 and the replaced tree survives under a
  // .jvw-auro.old- name. The fresh name is gone, so two names remain, and '.' sorts before 'j',
  // which puts the old folder first.
  ASSERT_TRUE(swap_in(install, dir.path() / ".jvw-auro.update-x"));
  EXPECT_EQ(test::slurp(install / "jvw-auro"), "#!/bin/sh\necho 0.1.17\n");
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".jvw-auro.old-")) << names[0];
}

// remove_leftovers, given the install, is expected to delete the .old-, .update- and .download-
// names beside it that provably hold only what a package put there. It must keep and log every
// other such name and never touch unrelated ones.
TEST(InstallFolder, LeftoversGoOnlyWhenTheyAreAurosOwn) {
  test::TempDir dir;
  const auto& home = dir.path();
  const auto install = home / "jvw-auro";
  install_at(install, "0.1.17");
  // Replaced folders: one of Auro's, one that held a file of the user's, and a
  // whole shared prefix that an older updater swapped away.
  install_at(home / ".jvw-auro.old-auro0001", "0.1.16");
  install_at(home / ".jvw-auro.old-mixed001", "0.1.16");
  test::write_file(home / ".jvw-auro.old-mixed001/notes.txt", "mine");
  // This folder has a marker with neither a version nor entries, and it holds a tool of the
  // user's.
  std::filesystem::create_directories(home / ".jvw-auro.old-prefix01/bin");
  test::write_file(home / ".jvw-auro.old-prefix01/install-folder.txt", "This folder is Auro's.\n");
  test::write_file(home / ".jvw-auro.old-prefix01/bin/tool", "mine");
  // An unpack cut off half-way, and a tree far deeper than any package.
  std::filesystem::create_directories(home / ".jvw-auro.update-cut00001/lib");
  std::filesystem::path deep = home / ".jvw-auro.update-deep0001";
  // kMaxDepth + 2 nested "d" folders go deeper than any package may, so this tree must be kept
  // rather than walked.
  for (std::size_t i = 0; i < kMaxDepth + 2; ++i) deep /= "d";
  std::filesystem::create_directories(deep);
  // Downloads: a file of the updater's, and a folder that is none.
  test::write_file(home / ".jvw-auro.download-file0001", "package");
  std::filesystem::create_directories(home / ".jvw-auro.download-fold0001");
  test::write_file(home / "unrelated", "mine");

  // The log must be set up before cleanup, since kept folders are reported there; its logs folder
  // then appears in the listing.
  init_log(dir.path() / "logs");
  remove_leftovers(install);
  EXPECT_EQ(names_in(home),
            (std::vector<std::string>{".jvw-auro.download-fold0001", ".jvw-auro.old-mixed001",
                                      ".jvw-auro.old-prefix01", ".jvw-auro.update-deep0001",
                                      "jvw-auro", "logs", "unrelated"}));
  EXPECT_EQ(test::slurp(home / ".jvw-auro.old-mixed001/notes.txt"), "mine");
  EXPECT_EQ(test::slurp(home / ".jvw-auro.old-prefix01/bin/tool"), "mine");
  // Every folder that stays is named in the log, with the reason.
  const std::string log = test::slurp(dir.path() / "logs/auro.log");
  // Reasons are matched as prefixes after the path; the prefix folder's reason ends at an opening
  // parenthesis, where further detail follows.
  for (const std::string kept : {
           ".jvw-auro.old-mixed001 (it holds notes.txt, which no package of Auro put there)",
           ".jvw-auro.old-prefix01 (it holds no list of what a package put there (",
           ".jvw-auro.update-deep0001 (it is deeper than any package of Auro)",
       }) {
    EXPECT_NE(log.find(" update leftover kept in place: " + (home / kept).string()), std::string::npos)
        << kept << "\n" << log;
  }
}

// Each case builds one .update- leftover beside a 0.1.17 install. With nullptr the leftover must
// be gone and the log empty; otherwise it must stay and its reason must be logged.
TEST(InstallFolder, AnUpdateFolderLeftAtStartGoesOnlyWhenItsMarkerListsAllItHolds) {
  struct Case {
    const char* name;
    // Makes the leftover.
    std::function<void(const std::filesystem::path&)> arrange;
    // The log line's reason; nullptr: removed.
    const char* kept_because;
  };
  // By index: 0 is the top folder, 1 the program, 2 lib/, 3 lib/data.bin and 4 the marker appended
  // by with_marker.
  const auto package = test::install_entries("0.1.17");
  const Case cases[] = {
      {"the old folder after the exchange", [](const auto& f) { install_at(f, "0.1.16"); }, nullptr},
      {"the old folder after the exchange, with a file of the user's",
       [](const auto& f) {
         install_at(f, "0.1.16");
         test::write_file(f / "notes.txt", "mine");
       },
       "it holds notes.txt, which no package of Auro put there"},
      {"the old folder after the exchange, with a folder of the user's in a listed one",
       [](const auto& f) {
         install_at(f, "0.1.16");
         std::filesystem::create_directories(f / "lib/saves");
       },
       "it holds lib/saves/, which no package of Auro put there"},
      {"an unpack cut off after the marker",
       [&](const auto& f) {
         // Top folder, marker, then program: a package cut off after its marker, with lib/ and
         // data.bin missing. It still goes, because everything present is listed.
         install_at(f, "0.1.17", {package[0], package[4], package[1]});
       },
       nullptr},
      {"an unpack cut off before the marker, with folders alone",
       [](const auto& f) { std::filesystem::create_directories(f / "lib"); }, nullptr},
      {"an unpack cut off before the marker, with a file",
       [](const auto& f) {
         // A file with no marker beside it cannot be shown to come from a package, so the folder
         // stays.
         std::filesystem::create_directories(f / "lib");
         test::write_file(f / "lib/data.bin", "x");
       },
       "it holds lib/data.bin but no list of what a package put there (cannot read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    init_log(dir.path() / "logs");
    const auto install = dir.path() / "jvw-auro";
    install_at(install, "0.1.17");
    const auto leftover = dir.path() / ".jvw-auro.update-left0001";
    c.arrange(leftover);
    remove_leftovers(install);
    const std::string log = test::slurp(dir.path() / "logs/auro.log");
    if (!c.kept_because) {
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"jvw-auro", "logs"}));
      // Removing a leftover writes nothing to the log.
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".jvw-auro.update-left0001", "jvw-auro", "logs"}));
    // The reason follows the leftover's full path, in parentheses.
    EXPECT_NE(log.find(" update leftover kept in place: " + leftover.string() + " (" + c.kept_because),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace auro::updater
