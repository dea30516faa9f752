/*
 * Tests the unpacking of a gzip-compressed tar update package into a target folder. Each test
 * builds a package with test::write_package, usually from the test::install_entries fixture plus
 * one extra entry, and runs unpack_package on it. The first test checks a good package: the
 * content of the package's one top folder goes straight into the target, paths are normalized, and
 * file and folder modes come out as 0755 or 0644. The other tests check the refusals: forbidden
 * entries, size and entry limits, broken or empty packages, and a write that fails partway.
 */
#include "updater/package_unpack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "updater/fixtures.h"
#include "updater/install_folder.h"

namespace auro::updater {
namespace {

using test::Entry;

// Uses lstat, so a link reports its own mode. A missing path gives 0, which makes the mode checks
// below fail instead of stopping the test.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST(PackageUnpack, PutsTheTopFoldersContentIntoTheTarget) {
  test::TempDir dir;
  const auto package = dir.path() / "p.tar.gz";
  // The fixture holds at least the program printing its version, a 300 KiB lib/data.bin and
  // install-folder.txt, as the assertions below show.
  auto entries = test::install_entries("0.1.17");
  // A folder that only its file's path names, and a file without write permission.
  entries.push_back({"jvw-auro/share/icons/hicolor/icon.png", AE_IFREG, 0444, "png"});
  // A leading "./", a doubled slash and a "./" segment must all reduce to lib/extra.so in the
  // target.
  entries.push_back({"./jvw-auro//lib/./extra.so", AE_IFREG, 0777, "so"});
  // As deep as a package may go.
  std::string deepest = "jvw-auro/";
  // Adds kMaxDepth − 1 "d/" segments, so with the file name this is kMaxDepth names below the top
  // folder, the deepest path that is accepted.
  for (std::size_t i = 1; i < kMaxDepth; ++i) deepest += "d/";
  entries.push_back({deepest + "f", AE_IFREG, 0644, "deep"});
  test::write_package(package, entries);
  const auto target = dir.path() / "target";
  const auto s = unpack_package(package, target);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(test::slurp(target / "jvw-auro"), "#!/bin/sh\necho 0.1.17\n");
  EXPECT_EQ(test::slurp(target / "lib" / "data.bin").size(), 300u * 1024);
  EXPECT_EQ(test::slurp(target / "share/icons/hicolor/icon.png"), "png");
  // A mode of 0444 in the package comes out as 0644 below, and 0777 comes out as 0755: the owner
  // always gets write, and group and others never do.
  EXPECT_EQ(mode_of(target / "jvw-auro") & 07777, 0755u);
  EXPECT_EQ(mode_of(target / "install-folder.txt") & 07777, 0644u);
  EXPECT_EQ(mode_of(target / "share/icons/hicolor/icon.png") & 07777, 0644u) << "owner may write";
  EXPECT_EQ(mode_of(target / "lib/extra.so") & 07777, 0755u) << "no write bit for others";
  // share/icons has no entry of its own; the unpack creates it from the file's path, with the same
  // 0755 mode as other folders.
  EXPECT_TRUE(S_ISDIR(mode_of(target / "share/icons")));
  EXPECT_EQ(mode_of(target / "share/icons") & 07777, 0755u);
  EXPECT_EQ(mode_of(target) & 07777, 0755u);
  // The top folder itself is not recreated inside the target.
  EXPECT_FALSE(std::filesystem::exists(target / "jvw-auro" / "jvw-auro"));
  // substr(9) drops the 9-character "jvw-auro/" prefix, leaving the chain of "d/" folders.
  EXPECT_EQ(test::slurp(target / deepest.substr(9) / "f"), "deep");
}

// A path `depth` names below the top folder.
std::string path_of_depth(std::size_t depth, std::string_view last) {
  std::string path = "jvw-auro/";
  // For example, depth 3000 with last "d/" gives 2999 "d/" segments plus the final "d/", which is
  // 3000 folders below the top.
  for (std::size_t i = 1; i < depth; ++i) path += "d/";
  return path + std::string(last);
}

TEST(PackageUnpack, RefusesThePackageForAnyEntryItMayNotCarry) {
  struct Case {
    const char* name;
    Entry entry;
    const char* error;
  };
  // The Entry fields as used here are path, type, mode, data, symlink target, hard-link target and
  // a sparse flag. The repeated path and the file under install-folder.txt only clash with entries
  // the fixture already holds; the last case checks only that the unpack fails.
  const Case cases[] = {
      {"symbolic link",
       {"jvw-auro/lib/link", AE_IFLNK, 0777, "", "/etc/passwd"},
       "the update package entry jvw-auro/lib/link is a link"},
      {"hard link",
       {"jvw-auro/lib/hard", AE_IFREG, 0644, "", "", "jvw-auro/jvw-auro"},
       "the update package entry jvw-auro/lib/hard is a link"},
      {"fifo",
       {"jvw-auro/fifo", AE_IFIFO, 0644},
       "the update package entry jvw-auro/fifo is neither a regular file nor a folder"},
      {"climbing path",
       {"jvw-auro/../evil", AE_IFREG, 0644, "x"},
       "the update package entry jvw-auro/../evil climbs out of its folder"},
      {"absolute path",
       {"/tmp/evil", AE_IFREG, 0644, "x"},
       "the update package entry /tmp/evil has an absolute path"},
      {"second top folder",
       {"other/file", AE_IFREG, 0644, "x"},
       "the update package entry other/file lies outside the package's top folder"},
      {"set-user-id",
       {"jvw-auro/suid", AE_IFREG, 04755, "x"},
       "the update package entry jvw-auro/suid has set-id bits"},
      {"set-group-id folder",
       {"jvw-auro/sgid/", AE_IFDIR, 02755},
       "the update package entry jvw-auro/sgid/ has set-id bits"},
      {"repeated file",
       {"jvw-auro/jvw-auro", AE_IFREG, 0755, "again"},
       "the update package entry jvw-auro/jvw-auro repeats a path"},
      {"sparse file",
       {"jvw-auro/sparse", AE_IFREG, 0644, std::string(8192, 's'), "", "", true},
       "the update package entry jvw-auro/sparse is a sparse file"},
      {"file one folder deeper than allowed",
       {path_of_depth(kMaxDepth + 1, "f"), AE_IFREG, 0644, "x"},
       "the update package has an entry deeper than 32 folders"},
      {"folder thousands of folders deep",
       {path_of_depth(3000, "d/"), AE_IFDIR, 0755},
       "the update package has an entry deeper than 32 folders"},
      {"file in place of a folder",
       {"jvw-auro/install-folder.txt/x", AE_IFREG, 0644, "x"},
       nullptr},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    auto entries = test::install_entries("0.1.17");
    entries.push_back(c.entry);
    const auto package = dir.path() / "p.tar.gz";
    test::write_package(package, entries);
    const auto s = unpack_package(package, dir.path() / "target");
    ASSERT_FALSE(s) << c.name;
    if (c.error) {
      EXPECT_EQ(s.error(), c.error) << c.name;
    }
    // Checked after every case, so that no refused entry has been written outside the target
    // before the refusal.
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
  }
}

TEST(PackageUnpack, RefusesPackagesBeyondTheLimitsAndBrokenFiles) {
  test::TempDir dir;
  const auto package = dir.path() / "p.tar.gz";
  test::write_package(package, test::install_entries("0.1.17"));
  // 100 KiB lies below the 300 KiB of lib/data.bin, and 3 entries lie below the fixture's count.
  // Each call changes one limit and keeps the defaults for the rest.
  EXPECT_EQ(unpack_package(package, dir.path() / "a", {.max_bytes = 100 * 1024}).error(),
            "the update package is larger than allowed");
  EXPECT_EQ(unpack_package(package, dir.path() / "b", {.max_entries = 3}).error(),
            "the update package has too many entries");

  // Cut in the middle of the compressed data.
  std::string bytes = test::slurp(package);
  // Half of the compressed bytes ends the gzip stream early, so only the fixed prefix of the read
  // error is checked.
  test::write_file(package, bytes.substr(0, bytes.size() / 2));
  const auto cut = unpack_package(package, dir.path() / "c");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("the update package cannot be read: ")) << cut.error();

  test::write_file(package, "plain text, not a package");
  EXPECT_FALSE(unpack_package(package, dir.path() / "d"));
  // A package with no entries has no top folder, and it is refused too.
  test::write_package(package, {});
  EXPECT_FALSE(unpack_package(package, dir.path() / "e"));
}

TEST(PackageUnpack, AFailingWriteFailsTheUnpack) {
  test::TempDir dir;
  const auto package = dir.path() / "p.tar.gz";
  test::write_package(package, test::install_entries("0.1.17"));
  // The kernel refuses writes past 64 KiB, as a full disk would refuse them.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ would kill the test process by default; with the signal ignored, the write fails with
  // EFBIG ("File too large"), which the unpack must report.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered and the hard limit stays, so the old soft limit can be restored
  // afterwards.
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto s = unpack_package(package, dir.path() / "target");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "cannot write jvw-auro/lib/data.bin of the update: File too large (os error 27)");
}

}  // namespace
}  // namespace auro::updater
