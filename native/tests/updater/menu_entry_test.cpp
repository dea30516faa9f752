/*
 * Tests the desktop menu entry. menu_entry builds the entry text from an install folder, quoting
 * the program path in Exec and refusing a folder with a newline in it. register_menu_entry writes
 * that text to a given file only when it differs. A last test covers install_folder_of and
 * check_install on a folder that holds only a marker.
 */
#include "updater/menu_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "updater/install_folder.h"

namespace auro::updater {
namespace {

TEST(MenuEntry, StartsTheInstalledProgramWithItsIcon) {
  const auto text = menu_entry("/home/u s/.local/share/jvw-auro");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(
      *text,
      "[Desktop Entry]\nType=Application\nName=Auro\nComment=Live captions for voice chat\n"
      "Exec=\"/home/u s/.local/share/jvw-auro/jvw-auro\"\n"
      "Icon=/home/u s/.local/share/jvw-auro/share/icons/hicolor/128x128/apps/net.jvw.auro.png\n"
      "Terminal=false\nCategories=AudioVideo;Audio;Accessibility;\nStartupNotify=false\n");
  // Inside the quoted Exec value, a dollar sign and a backslash each get a backslash in front.
  // Icon is written unquoted even when the path has a space.
  EXPECT_NE(menu_entry("/home/$x\\y/jvw-auro")->find(R"(Exec="/home/\\$x\\\\y/jvw-auro/jvw-auro")"),
            std::string::npos);
  // A newline would end the key's line, so no entry is made for such a folder.
  EXPECT_FALSE(menu_entry("/home/a\nb"));
}

TEST(MenuEntry, WritesTheEntryOnlyWhenItChanged) {
  test::TempDir dir;
  const auto entry = dir.path() / "data/applications/net.jvw.auro.desktop";
  ASSERT_TRUE(register_menu_entry("/opt/a", entry));
  EXPECT_EQ(test::slurp(entry), *menu_entry("/opt/a"));
  struct stat first {
  }, second{};
  ASSERT_EQ(::stat(entry.c_str(), &first), 0);
  ASSERT_TRUE(register_menu_entry("/opt/a", entry));
  ASSERT_EQ(::stat(entry.c_str(), &second), 0);
  // The same inode shows the file was left in place. After a real change, no .tmp file may remain
  // beside the entry.
  EXPECT_EQ(first.st_ino, second.st_ino) << "an unchanged entry is not rewritten";
  ASSERT_TRUE(register_menu_entry("/opt/b", entry));
  EXPECT_EQ(test::slurp(entry), *menu_entry("/opt/b"));
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));
}

TEST(InstallFolder, OnlyAFolderWithTheMarkerAndTheProgramIsOne) {
  test::TempDir dir;
  const auto folder = dir.path() / "jvw-auro";
  std::filesystem::create_directories(folder);
  // A folder without the marker is not an install folder.
  EXPECT_FALSE(install_folder_of(folder / "jvw-auro")) << "no marker: a build tree";
  { std::ofstream(folder / "install-folder.txt") << "x"; }
  EXPECT_EQ(install_folder_of(folder / "jvw-auro"), folder);
  // The program's file name must match too; any other name is refused.
  EXPECT_FALSE(install_folder_of(folder / "auro")) << "another program's folder";
  // A marker without a version or entries does not make a whole install.
  EXPECT_FALSE(check_install(folder, *config::parse_semver("0.1.16"))) << "the marker alone is not a whole install";
}

}  // namespace
}  // namespace auro::updater
