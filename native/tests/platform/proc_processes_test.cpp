/*
 * Tests /proc reading against fake process folders built in a TempDir, and once against the real
 * /proc. The cases cover parse_stat on single stat lines; ProcProcessTable's snapshot, exists and
 * read, which pick the name from the exe link or from comm; process_tree over a snapshot; and
 * owner_pid, which accepts a claimed pid only when that process matches the claimed binary. It
 * also searches NSpid lines for a process whose innermost pid equals the claim.
 */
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

// The parent and state are read after the last ")", so a name that holds ")" and blanks still
// parses. Text with no such layout, or a negative parent, gives no value.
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

// A process that ends while its files are read makes the read fail, not the
// open; a folder in place of a file fails the same way and must count as a
// process that is gone, not end the thread that reads.
TEST(ProcTable, AFileThatFailsToReadCountsAsGone) {
  test::TempDir dir;
  const auto root = dir.path();
  // pid 40's stat is a folder, and pid 41's comm and cmdline are folders. Reading them fails, and
  // that must be treated as "process gone" rather than throwing.
  std::filesystem::create_directories(root / "40" / "stat");
  put(root / "41" / "stat", "41 (player) S 1 41");
  std::filesystem::create_directories(root / "41" / "comm");
  std::filesystem::create_directories(root / "41" / "cmdline");
  ProcProcessTable table(root);
  std::vector<ProcessInfo> snap;
  ASSERT_NO_THROW(snap = table.snapshot());
  // Only 41 is listed: its stat reads, while 40's fails. Without readable comm, 41's name comes
  // from elsewhere, and owner_pid must not throw either.
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].pid, 41u);
  EXPECT_FALSE(table.exists(40));
  PidClaim claim;
  claim.stream_pid = 41u;
  claim.binary = "player";
  EXPECT_NO_THROW(owner_pid(claim, root));
}

TEST(ProcTable, ReadsAFakeProcFolder) {
  test::TempDir dir;
  const auto root = dir.path();
  put(root / "1" / "stat", "1 (init) S 0 1");
  // The fixture covers several naming paths. Pid 1 and pid 20 have exe links, and pid 20's target
  // ends in " (deleted)". Pid 21 has no link, so its comm is used, and comm holds an invalid byte.
  // Pid 30 is a zombie, and "self" is not numeric.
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
  // Names are the link's file name. The " (deleted)" suffix is dropped, and pid 21's invalid byte
  // is replaced by the UTF-8 replacement character.
  EXPECT_EQ(snap[0].exe, "init");
  // Parent 0 is reported as no parent.
  EXPECT_FALSE(snap[0].parent.has_value());
  EXPECT_EQ(snap[1].exe, "Discord");
  EXPECT_EQ(snap[1].parent, 1u);
  EXPECT_EQ(snap[2].exe, "helper\xEF\xBF\xBD");
  EXPECT_TRUE(table.exists(20));
  EXPECT_FALSE(table.exists(30));  // a zombie is gone
  EXPECT_FALSE(table.exists(99));
  // The tree holds the root and all of its descendants: 21 belongs under 1 through its parent 20.
  // A leaf's tree is just itself.
  EXPECT_EQ(process_tree(snap, 1), (std::vector<std::uint32_t>{1, 20, 21}));
  EXPECT_EQ(process_tree(snap, 21), (std::vector<std::uint32_t>{21}));
}

TEST(OwnerPid, TrustsOnlyPidsWhoseProcessAnswersToTheBinary) {
  test::TempDir dir;
  const auto root = dir.path();
  // Builds a fake process: a stat with the given state and parent 1, comm, a cmdline of
  // NUL-separated arguments, a status with an NSpid line, and an exe link when exe is non-empty.
  // NSpid lists the pid in each namespace, and the innermost comes last.
  auto proc = [&](std::uint32_t pid, const std::string& exe, const std::string& comm,
                  const std::string& argv0, const std::string& nspid, char state = 'S') {
    const auto d = root / std::to_string(pid);
    put(d / "stat", std::to_string(pid) + " (" + comm + ") " + state + " 1 1");
    put(d / "comm", comm + "\n");
    put(d / "cmdline", argv0 + std::string(1, '\0') + "arg" + std::string(1, '\0'));
    put(d / "status", "Name:\t" + comm + "\nNSpid:\t" + nspid + "\n");
    if (!exe.empty()) std::filesystem::create_symlink(exe, d / "exe");
  };
  proc(1, "", "init-of-host", "/init", "1");  // its exe link cannot be read
  proc(40, "/usr/bin/pacat", "paplay", "paplay", "40");
  proc(50, "/usr/bin/pw-cat", "pw-play", "/usr/bin/pw-play", "50");
  proc(60, "/usr/bin/pacat", "paplay", "paplay", "60\t1");      // pid 1 in a namespace
  proc(70, "/opt/app/voice-chat-client-x", "voice-chat-clie", "x", "70\t2");
  proc(80, "/opt/app/voice-chat-client-x", "voice-chat-clie", "x", "80\t2");  // its twin
  proc(90, "/usr/bin/player", "player", "player", "90\t3", 'Z');
  proc(91, "/usr/bin/player", "player", "player", "91");
  proc(95, "/usr/bin/pw-cat", "pipewire", "pipewire", "95");  // the server's own pid

  // Of the four claim fields, the first is stream_pid and the last is binary. Take claim pid 1
  // with binary pacat: process 1 is a different program, so the namespace search finds 60, whose
  // innermost NSpid is 1 and whose exe is pacat. Pids 70 and 80 both have innermost pid 2 with the
  // same binary, so claim 2 stays unknown. Pid 90, with innermost 3, is a zombie, so claim 3 finds
  // nothing.
  struct Case {
    const char* what;
    PidClaim claim;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {"the stream's pid", {40u, 40u, std::nullopt, "pacat"}, 40u},
      {"a link's name through argv[0]", {50u, std::nullopt, std::nullopt, "pw-play"}, 50u},
      {"the client's pid when the stream has none", {std::nullopt, 50u, 50u, "pw-cat"}, 50u},
      {"pid 1 of a namespace is found by its innermost pid", {1u, 1u, 95u, "pacat"}, 60u},
      {"a claimed pid of another binary is passed over", {40u, 40u, std::nullopt, "voice-chat-client-x"}, std::nullopt},
      {"the command name cut to 15 bytes", {std::nullopt, 70u, std::nullopt, "voice-chat-client-x"}, 70u},
      {"two namespaces alike leave it unknown", {2u, 2u, std::nullopt, "voice-chat-client-x"}, std::nullopt},
      {"a zombie is gone; no namespace holds it alive", {3u, 3u, std::nullopt, "player"}, std::nullopt},
      {"no pid at all", {std::nullopt, std::nullopt, std::nullopt, "pacat"}, std::nullopt},
      {"no binary: the pid as it stands", {91u, std::nullopt, std::nullopt, ""}, 91u},
      {"no binary: never process 1", {1u, 1u, std::nullopt, ""}, std::nullopt},
      {"a process that is gone", {12345u, std::nullopt, std::nullopt, "pacat"}, std::nullopt},
  };
  // Each case is checked on its own, and its label names it in any failure.
  for (const auto& c : cases) EXPECT_EQ(owner_pid(c.claim, root), c.owner) << c.what;
}

TEST(ProcTable, RealProcHasThisProcess) {
  ProcProcessTable table;
  const auto me = static_cast<std::uint32_t>(::getpid());
  // Against the real /proc, own_pid matches getpid. read names this test binary by its
  // executable's file name.
  EXPECT_EQ(table.own_pid(), me);
  EXPECT_TRUE(table.exists(me));
  auto info = table.read(me);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->exe, "platform_proc_test");
}

}  // namespace
}  // namespace auro
