/*
 * Tests watch_source on a fake clock. It sleeps 3 s, checks that the session slot still holds the
 * value it was given, asks for the awaited program, and repeats. When the program is found it
 * calls begin_listening once and ends; it also ends without looking if the slot has become empty
 * or holds another value.
 */
#include "audio/watcher.h"

#include <gtest/gtest.h>

#include "platform/fake_capture.h"

namespace auro {
namespace {

// Records the arguments of one begin_listening call.
struct Started {
  Target target;
  std::string name, exe;
};

// session is what each check returns, finds counts the lookups, and found_at chooses which lookup
// succeeds; the default -1 never does.
struct WatchRig {
  FakeClock clock;
  std::optional<std::uint64_t> session = 5;
  int finds = 0;
  int found_at = -1;  // the find call (1-based) that finds the program
  std::vector<Started> started;
  std::vector<std::int64_t> check_times;  // ms of each check

  WatcherOps ops() {
    return WatcherOps{
        [this] {
          check_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    clock.now().time_since_epoch())
                                    .count());
          return session;
        },
        [this](const std::string&) -> std::optional<SourceEntry> {
          ++finds;
          if (finds != found_at) return std::nullopt;
          // The entry's executable differs from the awaited one, so the test can tell which name
          // is passed on.
          return SourceEntry{40, {40, 41}, "DiscordPTB.exe", "Discord", true, false};
        },
        [this](const Target& t, const std::string& name, const std::string& exe) {
          started.push_back({t, name, exe});
        },
        &clock};
  }
};

TEST(Watcher, FindsProgramOnThirdCheckAndStartsOnce) {
  WatchRig r;
  r.found_at = 3;
  watch_source(r.ops(), "Discord.exe", 5);
  // Each check follows a 3000 ms sleep, so the third check, which finds the program, comes at 9000
  // ms.
  EXPECT_EQ(r.check_times, (std::vector<std::int64_t>{3000, 6000, 9000}));
  ASSERT_EQ(r.started.size(), 1u);
  EXPECT_EQ(r.started[0].target, (Target{AppTarget{40, {40, 41}}}));
  EXPECT_EQ(r.started[0].name, "Discord");
  EXPECT_EQ(r.started[0].exe, "Discord.exe");  // the awaited name, not the entry's
}

TEST(Watcher, EndsWhenWaitIsCancelledOrReplaced) {
  struct Case {
    std::optional<std::uint64_t> after;  // the slot after the first check
  } cases[] = {{std::nullopt}, {6}};
  for (const auto& c : cases) {
    WatchRig r;
    // The second sleep comes after the first check and lookup, so the slot changes before the
    // second check.
    r.clock.on_sleep = [&](int n) {
      if (n == 2) r.session = c.after;
    };
    watch_source(r.ops(), "x", 5);
    EXPECT_EQ(r.finds, 1);  // the second check ends before looking
    EXPECT_EQ(r.check_times.size(), 2u);
    EXPECT_TRUE(r.started.empty());
  }
}

TEST(Watcher, RefusedStartStillEnds) {
  WatchRig r;
  r.found_at = 1;
  int calls = 0;
  auto ops = r.ops();
  ops.begin_listening = [&](const Target&, const std::string&, const std::string&) { ++calls; };
  watch_source(ops, "x", 5);
  EXPECT_EQ(calls, 1);
  // A single sleep shows the watcher ended right after the first lookup found the program, even
  // though the replaced callback does nothing.
  EXPECT_EQ(r.clock.sleeps(), 1);
}

}  // namespace
}  // namespace auro
