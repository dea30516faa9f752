// The keeper: a tick raises a visible overlay, skips while editing or hidden,
// and the loop ends when its window or the application is gone.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/topmost.h"
#include "app/windows.h"
#include "app_harness.h"

namespace auro {
namespace {

using test::AppHarness;

TEST(Keeper, TickRaisesOnlyAVisibleOverlayOutsideEditMode) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  EXPECT_TRUE(keep_topmost_tick(*h.app, "overlay", overlay_editing));
  EXPECT_EQ(overlay->raises, 1);

  h.app->auro().edit = true;
  EXPECT_TRUE(keep_topmost_tick(*h.app, "overlay", overlay_editing));
  EXPECT_EQ(overlay->raises, 1);
  h.app->auro().edit = false;

  overlay->visible = false;
  EXPECT_TRUE(keep_topmost_tick(*h.app, "overlay", overlay_editing));
  EXPECT_EQ(overlay->raises, 1);

  overlay->visible = true;
  overlay->failing.insert("is_visible");
  EXPECT_TRUE(keep_topmost_tick(*h.app, "overlay", overlay_editing));
  EXPECT_EQ(overlay->raises, 1);

  EXPECT_FALSE(keep_topmost_tick(*h.app, "notice", [](App&) { return false; }));
}

// A step clock: each sleep waits for the test to allow one more tick.
struct Steps {
  std::mutex mutex;
  std::condition_variable cv;
  int allowed = 0, slept = 0;
  void sleep() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return allowed > slept; });
    ++slept;
  }
  void allow() {
    {
      std::lock_guard lock(mutex);
      ++allowed;
    }
    cv.notify_all();
  }
};

TEST(Keeper, LoopRaisesEverySecondAndEndsWithItsWindow) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  const int before = overlay->raises;  // the start's own keeper waits on its gate
  Steps steps;
  std::vector<std::chrono::milliseconds> asked;
  std::thread keeper([&, ref = h.app->ref()] {
    run_keeper(ref, [&](std::chrono::milliseconds d) {
      asked.push_back(d);
      steps.sleep();
    }, "overlay", overlay_editing);
  });
  for (int i = 1; i <= 3; ++i) {
    steps.allow();
    ASSERT_TRUE(h.shell.wait_and_run(std::chrono::seconds(5)));
    EXPECT_EQ(overlay->raises, before + i);
  }
  h.shell.request_close("overlay");
  h.shell.run_pending();  // the closed window's own clean-up
  steps.allow();
  ASSERT_TRUE(h.shell.wait_and_run(std::chrono::seconds(5)));
  keeper.join();  // ends: its window is gone
  EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(1)));
}

TEST(Keeper, LoopEndsWhenTheApplicationIsGone) {
  AppHarness h;
  h.make();
  const AppRef ref = h.app->ref();
  h.app.reset();
  auto ended = std::async(std::launch::async, [ref] {
    run_keeper(ref, [](std::chrono::milliseconds) {}, "overlay", overlay_editing);
  });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Keeper, ATickDroppedUnrunEndsTheLoop) {
  AppHarness h;
  h.make();
  const AppRef ref = h.app->ref();
  auto ended = std::async(std::launch::async, [ref] {
    run_keeper(ref, [](std::chrono::milliseconds) {}, "overlay", overlay_editing);
  });
  // Whether the tick was queued before the application went or not, the
  // keeper finds nobody: a queued tick breaks its promise when it runs.
  h.app.reset();
  for (int i = 0; i < 100 && ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    h.shell.wait_and_run(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace auro
