/*
 * Tests how audio sessions and the process table become a list of sources. build_sources walks
 * each process up its parent chain to the topmost process with the same executable. It drops pid 0
 * and this application's own processes, and merges tops that share an app key into one entry that
 * lists all their pids. An entry is playing when any of its sessions peaks above 0.0005. Voice
 * programs are listed even without a session, and other programs only with one. sort_sources,
 * find_source, list_sources and sources_json are tested on top of that.
 */
#include "audio/source_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/fake_capture.h"

namespace auro {
namespace {

ProcessInfo proc(std::uint32_t pid, std::optional<std::uint32_t> parent, std::string exe) {
  return ProcessInfo{pid, parent, std::move(exe)};
}

// Fields in order: top pid, all pids, executable, display name, voice flag, playing flag.
SourceEntry entry(std::uint32_t pid, std::vector<std::uint32_t> pids, std::string exe,
                  std::string name, bool voice, bool playing) {
  return SourceEntry{pid, std::move(pids), std::move(exe), std::move(name), voice, playing};
}

TEST(AppKey, Table) {
  EXPECT_EQ(app_key("Discord.exe"), "discord");
  EXPECT_EQ(app_key("DiscordCanary.exe"), "discord");
  EXPECT_EQ(app_key("Teams.exe"), "teams");
  EXPECT_EQ(app_key("ms-teams.exe"), "teams");
  // Unknown names are lower-cased; the Cyrillic name stays as it is, so the lower-casing covers
  // ASCII only.
  EXPECT_EQ(app_key("Game.EXE"), "game.exe");
  EXPECT_EQ(app_key("Игра"), "Игра");
}

TEST(PlainName, Table) {
  // ".exe" and ".EXE" are stripped again and again; a mixed-case ".Exe" is kept.
  EXPECT_EQ(plain_name("tool.exe.exe"), "tool");
  EXPECT_EQ(plain_name("Game.EXE"), "Game");
  EXPECT_EQ(plain_name("x.EXE.exe"), "x");
  EXPECT_EQ(plain_name("App.Exe"), "App.Exe");
  EXPECT_EQ(plain_name("mpv"), "mpv");
}

TEST(BuildSources, BrowserChildFoldsIntoTop) {
  // The session is on the child 301. The walk climbs to 300, which has the same executable, and
  // stops at pid 1, whose executable differs. So the entry's pid and pids are just 300, and the
  // peak 0.3 makes it playing.
  auto got = build_sources({{301, 0.3f}},
                           {proc(1, std::nullopt, "systemd"), proc(300, 1, "chrome.exe"),
                            proc(301, 300, "chrome.exe")},
                           999);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], entry(300, {300}, "chrome.exe", "Google Chrome", false, true));
}

TEST(BuildSources, LauncherIsNotWalkedInto) {
  // The parent's executable differs, so the walk stops at 11; it is listed without any session
  // because it is a voice program.
  auto got = build_sources({}, {proc(10, 1, "launcher.exe"), proc(11, 10, "Discord.exe")}, 999);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], entry(11, {11}, "Discord.exe", "Discord", true, false));
}

TEST(BuildSources, SystemSoundsAndOwnProcessNeverListed) {
  // Pid 0 is left out, as are pid 50 (this application's own pid, passed last) and any process
  // whose executable matches this application's name in any case. The helper has no session and is
  // not a voice program, so nothing is listed.
  auto got = build_sources({{0, 1.0f}, {50, 1.0f}, {60, 1.0f}, {70, 1.0f}},
                           {proc(50, 1, "me"), proc(60, 1, "JVW-Auro.EXE"), proc(70, 1, "jvw-auro"),
                            proc(71, 50, "helper")},
                           50);
  EXPECT_TRUE(got.empty());
  // A child of this application with another executable is its own top.
  got = build_sources({{71, 1.0f}}, {proc(50, 1, "me"), proc(71, 50, "helper")}, 50);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pid, 71u);
}

TEST(BuildSources, SilentVoiceListedBrowserAndOthersOnlyWithSession) {
  // Pid 20 is a voice program and is listed without a session. The browser at 30 and the program
  // at 41 have no session and are left out. Pid 40 has a session with a zero peak, so it is listed
  // but not playing.
  auto got = build_sources({{40, 0.0f}},
                           {proc(20, 1, "steam"), proc(30, 1, "firefox.exe"),
                            proc(40, 1, "game.exe"), proc(41, 1, "other.exe")},
                           999);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], entry(20, {20}, "steam", "Steam", true, false));
  EXPECT_EQ(got[1], entry(40, {40}, "game.exe", "game", false, false));
}

TEST(BuildSources, PeakThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<AudioSession> sessions;
    bool playing;
  } cases[] = {
      {{{5, 0.0005f}}, false},
      {{{5, std::nextafter(0.0005f, 1.0f)}}, true},
      {{{5, nan}}, false},
      {{{5, nan}, {5, 0.2f}}, true},
      {{{5, 0.0f}, {5, 0.9f}, {5, 0.0f}}, true},
  };
  // A peak of exactly 0.0005 is not playing, while the next float above it is. NaN never counts,
  // and the highest peak among a pid's sessions decides.
  for (const auto& c : cases) {
    auto got = build_sources(c.sessions, {proc(5, 1, "game.exe")}, 999);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].playing, c.playing);
  }
}

TEST(BuildSources, SeparateTreesOfOneProgramGiveOneEntry) {
  // 12 folds into its parent 10. The tops 20 and 30 share 10's app key, so all three merge into
  // one entry under 10 with pids 10, 20, 30, and the session on 12 makes it playing.
  auto got = build_sources({{12, 1.0f}},
                           {proc(10, 1, "Teams.exe"), proc(12, 10, "Teams.exe"),
                            proc(20, 1, "ms-teams.exe"), proc(30, 1, "Teams.exe")},
                           999);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], entry(10, {10, 20, 30}, "Teams.exe", "Microsoft Teams", true, true));
}

TEST(BuildSources, ParentLoopEnds) {
  // The parents form the cycle 1→3→2→1; the walk must still end, and it gives one entry with one
  // pid.
  auto got = build_sources({{2, 1.0f}}, {proc(1, 3, "a.exe"), proc(2, 1, "a.exe"),
                                         proc(3, 2, "a.exe")},
                           999);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pids.size(), 1u);
}

TEST(BuildSources, ProcessGoneBetweenReadsAddsNothing) {
  // The session's pid 77 is not in the process table, so it gives no entry.
  EXPECT_TRUE(build_sources({{77, 1.0f}}, {proc(5, 1, "x")}, 999).empty());
}

TEST(SortSources, Bands) {
  std::vector<SourceEntry> v{
      entry(1, {1}, "b", "zeta", false, false), entry(2, {2}, "c", "alpha", false, true),
      entry(3, {3}, "d", "Mumble", true, false), entry(4, {4}, "e", "Zoom", true, true),
      entry(5, {5}, "f", "discord", true, false), entry(6, {6}, "g", "Discord", true, false),
      entry(7, {7}, "h", "Яндекс Браузер", false, false), entry(8, {8}, "i", "beta", false, false)};
  sort_sources(v);
  std::vector<std::uint32_t> order;
  for (auto& e : v) order.push_back(e.pid);
  // Voice and playing come first, then voice, then playing, then the rest. Within a band, names
  // sort ignoring ASCII case: "discord" and "Discord" keep their input order here, and the
  // Cyrillic name sorts after the Latin ones.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 5, 6, 3, 2, 8, 1, 7}));
}

TEST(FindSource, ByAppKey) {
  auto audio = std::make_shared<FakeAudio>();
  FakeProcessTable procs;
  procs.set({proc(10, 1, "Discord.exe"), proc(20, 1, "GAME.EXE")});
  audio->set_sessions({{20, 1.0f}});
  auto f = audio->factory();
  // The lookup goes by app key, so a different executable variant finds the running entry with its
  // own executable name; "game.exe" finds "GAME.EXE" through its lower-cased key.
  auto d = find_source(f, procs, "DiscordPTB.exe");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->exe, "Discord.exe");
  auto g = find_source(f, procs, "game.exe");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->pid, 20u);
  EXPECT_FALSE(find_source(f, procs, "other.exe").has_value());
}

TEST(ListSources, NoSoundSystemStillListsVoicePrograms) {
  auto audio = std::make_shared<FakeAudio>();
  // With the endpoints failing, the voice program still comes from the process table, while
  // game.exe has no session and is left out.
  audio->set_endpoints_error("PulseAudio returned an error: Connection refused (0x00000006)");
  FakeProcessTable procs;
  procs.set({proc(10, 1, "mumble"), proc(11, 1, "game.exe")});
  auto got = list_sources(audio->factory(), procs);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "Mumble");
  // No backend at all behaves the same.
  got = list_sources(AudioBackendFactory{}, procs);
  EXPECT_EQ(got.size(), 1u);
}

TEST(ListSources, FailureOnTheThreadGivesEmptyList) {
  FakeProcessTable procs;
  procs.set({proc(10, 1, "mumble")});
  AudioBackendFactory broken = []() -> std::unique_ptr<AudioBackend> {
    throw std::runtime_error("boom");
  };
  // A factory that throws gives an empty list, and not even the voice program is listed.
  EXPECT_TRUE(list_sources(broken, procs).empty());
}

TEST(SourcesJson, FieldOrder) {
  auto j = sources_json({entry(4, {4, 5}, "x.exe", "x", false, true)});
  // The dump shows the keys in the order pid, pids, exe, name, voice, playing.
  EXPECT_EQ(j.dump(), R"([{"pid":4,"pids":[4,5],"exe":"x.exe","name":"x","voice":false,"playing":true}])");
}

}  // namespace
}  // namespace auro
