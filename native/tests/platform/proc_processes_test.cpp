#include "platform/proc_processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace auro {
namespace {

void put(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

TEST(ParseStat, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> parent;
    char state;
  } cases[] = {
      {"42 (bash) S 41 42 42 0", 41u, 'S'},
      {"42 (a) b) (c) R 7 1", 7u, 'R'},  // the name may hold ')' and blanks
      {"9 (zombie) Z 1 9", 1u, 'Z'},
      {"garbage", std::nullopt, '?'},
      {"1 (x) S -1", std::nullopt, '?'},
  };
  for (const auto& c : cases) {
    auto got = parse_stat(c.text);
    if (!c.parent) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->parent, *c.parent);
    EXPECT_EQ(got->state, c.state);
  }
}

TEST(ProcTable, ReadsAFakeProcFolder) {
  test::TempDir dir;
  const auto root = dir.path();
  put(root / "1" / "stat", "1 (init) S 0 1");
  std::filesystem::create_symlink("/sbin/init", root / "1" / "exe");
  put(root / "20" / "stat", "20 (Discord) S 1 20");
  std::filesystem::create_symlink("/opt/discord/Discord (deleted)", root / "20" / "exe");
  put(root / "21" / "stat", "21 (helper) S 20 20");
  put(root / "21" / "comm", "helper\xff\n");  // no exe link: the command name
  put(root / "30" / "stat", "30 (dead) Z 1 30");
  put(root / "self" / "stat", "x");
  ProcProcessTable table(root);
  auto snap = table.snapshot();
  std::sort(snap.begin(), snap.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap[0].exe, "init");
  EXPECT_FALSE(snap[0].parent.has_value());
  EXPECT_EQ(snap[1].exe, "Discord");
  EXPECT_EQ(snap[1].parent, 1u);
  EXPECT_EQ(snap[2].exe, "helper\xEF\xBF\xBD");
  EXPECT_TRUE(table.exists(20));
  EXPECT_FALSE(table.exists(30));  // a zombie is gone
  EXPECT_FALSE(table.exists(99));
  EXPECT_EQ(process_tree(snap, 1), (std::vector<std::uint32_t>{1, 20, 21}));
  EXPECT_EQ(process_tree(snap, 21), (std::vector<std::uint32_t>{21}));
}

TEST(ProcTable, RealProcHasThisProcess) {
  ProcProcessTable table;
  const auto me = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(table.own_pid(), me);
  EXPECT_TRUE(table.exists(me));
  auto info = table.read(me);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->exe, "platform_proc_test");
}

}  // namespace
}  // namespace auro
