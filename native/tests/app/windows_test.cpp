// Overlay placement, edit mode, visibility and window events on the fake shell.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/windows.h"
#include "app_harness.h"

namespace auro {
namespace {

using nlohmann::json;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using test::AppHarness;

// A monitor and the overlay placement expected on it; a placement lists its size first, then its
// position.
struct DefaultCase {
  Monitor monitor;
  OverlayPlacement expected;
};

class DefaultPlacement : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultPlacement, MiddleOfTheScreenFrom70To90Percent) {
  EXPECT_EQ(default_placement(GetParam().monitor), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, DefaultPlacement,
    ::testing::Values(DefaultCase{{{0, 0}, {1920, 1080}, 1.0}, {{1075, 216}, {422, 756}}},
                      // 1440 * 0.7 is just below 1008 in double precision.
                      DefaultCase{{{0, 0}, {2560, 1440}, 1.0}, {{1433, 288}, {563, 1007}}},
                      DefaultCase{{{0, 0}, {1366, 768}, 1.0}, {{764, 153}, {301, 537}}},
                      DefaultCase{{{1920, -200}, {1920, 1080}, 1.0}, {{1075, 216}, {2342, 556}}}));

struct RectCase {
  const char* rect;
  OverlayPlacement expected;
};

class RectRestore : public ::testing::TestWithParam<RectCase> {};

// A stored rect maps w and h to the size and x and y to the position. A field is used only when it
// is a number: fractions cut toward zero (-100.7 gives -100), while anything else, a missing key
// or a rect that is not an object gives 0, and unknown keys are ignored. Out-of-range values
// clamp: x 5e12 to 2147483647, y -5e12 to -2147483648, width -3 to 0, height 1e20 to 4294967295.
TEST_P(RectRestore, NumbersCutTowardZeroAndSaturate) {
  EXPECT_EQ(placement_from_rect(json::parse(GetParam().rect)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, RectRestore,
    ::testing::Values(
        RectCase{R"({"x": -100.7, "y": 20, "w": 500.9, "h": 120})", {{500, 120}, {-100, 20}}},
        RectCase{R"("text")", {{0, 0}, {0, 0}}}, RectCase{"null", {{0, 0}, {0, 0}}},
        RectCase{"[1, 2, 3, 4]", {{0, 0}, {0, 0}}},
        RectCase{R"({"x": "10", "y": true, "w": null, "h": [5]})", {{0, 0}, {0, 0}}},
        RectCase{R"({"w": 640})", {{640, 0}, {0, 0}}},
        RectCase{R"({"x": 5e12, "y": -5e12, "w": -3, "h": 1e20})",
                 {{0, 4294967295u}, {2147483647, -2147483648}}},
        RectCase{R"({"x": 1, "y": 2, "w": 3, "h": 4, "extra": 9})", {{3, 4}, {1, 2}}}));

// NaN maps to 0 in both conversions; -0.9 cuts toward zero to 0 rather than -1, and a value half
// above the unsigned maximum still clamps to 4294967295.
TEST(Saturation, NotANumberGivesZero) {
  EXPECT_EQ(to_u32_saturated(std::nan("")), 0u);
  EXPECT_EQ(to_i32_saturated(std::nan("")), 0);
  EXPECT_EQ(to_i32_saturated(-0.9), 0);
  EXPECT_EQ(to_u32_saturated(4294967295.5), 4294967295u);
}

TEST(Windows, MovesAndResizesKeepTheRectInMemoryOnly) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  // The file's text before the events, to show that moves and resizes reach the in-memory settings
  // but not the disk.
  const std::string before = test::read_text(h.settings_path());
  h.shell.move_window("overlay", {10, 20});
  h.shell.resize_window("overlay", {800, 200});
  EXPECT_EQ(h.settings()["overlay_rect"], (json{{"h", 200}, {"w", 800}, {"x", 10}, {"y", 20}}));
  EXPECT_EQ(test::read_text(h.settings_path()), before);
  // A minimised overlay reports a zero size: the last rectangle stays.
  h.shell.resize_window("overlay", {0, 0});
  EXPECT_EQ(h.settings()["overlay_rect"]["w"], 800);
  // Another window's moves are not the overlay's.
  h.shell.move_window("main", {1, 1});
  EXPECT_EQ(h.settings()["overlay_rect"]["x"], 10);
}

TEST(Windows, FailedQueriesLeaveTheRect) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  const json rect = h.settings()["overlay_rect"];
  // With outer_position failing, the move cannot be read, and the stored rect is left as it was
  // rather than zeroed.
  h.shell.fake_window("overlay")->failing.insert("outer_position");
  h.shell.move_window("overlay", {5, 5});
  EXPECT_EQ(h.settings()["overlay_rect"], rect);
}

TEST(Windows, ClosingTheMainWindowHidesItToTheTray) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  h.shell.move_window("overlay", {33, 44});
  // request_close gives true when the close was prevented: the window still exists, only hidden.
  // Hiding also writes the settings to disk and emits hidden-to-tray with a null payload.
  EXPECT_TRUE(h.shell.request_close("main"));
  ASSERT_NE(h.shell.fake_window("main"), nullptr);
  EXPECT_FALSE(h.shell.fake_window("main")->visible);
  EXPECT_EQ(h.settings_file()["overlay_rect"]["x"], 33);
  EXPECT_EQ(h.events_named("hidden-to-tray"), std::vector<json>{nullptr});
}

TEST(Windows, ClosingTheMainWindowWithoutATrayHostQuits) {
  AppHarness h;
  int stops = 0;
  h.services.stop_capture = [&](App&) { ++stops; };
  ASSERT_TRUE(h.start());
  // Cleared after start(), so whether to hide or to quit is decided at the moment of closing.
  h.shell.tray_host = false;
  h.shell.move_window("overlay", {33, 44});
  // With no tray to return to, closing quits as the tray's quit does: capture stops once, the
  // moved rect is written, the exit code is 0, and no hidden-to-tray event is sent.
  h.shell.request_close("main");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(h.shell.exit_code, 0);
  EXPECT_EQ(h.settings_file()["overlay_rect"]["x"], 33);
  EXPECT_TRUE(h.events_named("hidden-to-tray").empty());
}

// Reads the application log written under the harness's data folder.
std::string app_log(const AppHarness& h) {
  return test::read_text(h.dir.path() / "data" / "net.jvw.auro" / "logs" / "auro.log");
}

TEST(Windows, PagesWhoseWebProcessEndedAreLoggedAndLoadedAgainOverlayFirst) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  // Runs the work queued by start() first, so that the work the page-process end queues is all
  // that is pending below.
  h.shell.run_pending();
  // Both windows share one web process, so both hear of its end; the main
  // window hears first, and still the overlay is loaded again first, and the
  // main page only once the overlay's is back.
  h.shell.end_page_process("it crashed");
  h.shell.run_pending();
  // The overlay's reload starts at once, while the main page's waits until the overlay's page load
  // finishes.
  EXPECT_EQ(h.shell.reloads, std::vector<std::string>{"overlay"});
  h.shell.finish_page_load("overlay");
  EXPECT_EQ(h.shell.reloads, (std::vector<std::string>{"overlay", "main"}));
  h.shell.finish_page_load("main");
  h.shell.run_pending();
  // Finishing the main page's load queues no further reload, so this end gave one reload per
  // window.
  EXPECT_EQ(h.shell.reloads, (std::vector<std::string>{"overlay", "main"}));
  EXPECT_EQ(h.shell.exit_code, std::nullopt);
  const auto log = app_log(h);
  // Each window logs the end on its own line with the reason given.
  for (const char* label : {"main", "overlay"}) {
    EXPECT_NE(log.find(std::string("window ") + label +
                       ": the web process of its page ended (it crashed); loading the page again\n"),
              std::string::npos)
        << label << " in:\n" << log;
  }
}

TEST(Windows, AWebProcessThatKeepsEndingBeforeAPageIsBackIsGivenUpUntilTheMainWindowIsOpened) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  h.shell.run_pending();
  // Each new start ends before the overlay's page is back.
  for (int end = 1; end < PageRecovery::kMaxEndsInARow; ++end) {
    h.shell.end_page_process("it crashed");
    h.shell.run_pending();
    EXPECT_EQ(h.shell.reloads, std::vector<std::string>(static_cast<std::size_t>(end), "overlay"));
  }
  // The next end reaches the limit: the log names 3 ends in a row, no reload starts, and the count
  // stays at kMaxEndsInARow - 1.
  h.shell.end_page_process("it crashed");
  h.shell.run_pending();
  EXPECT_EQ(h.shell.reloads.size(), static_cast<std::size_t>(PageRecovery::kMaxEndsInARow - 1));
  EXPECT_NE(
      app_log(h).find("window main: the web process of its page ended (it crashed), 3 times in a row before "
                      "a page came back; the pages stay blank until the main window is opened again\n"),
      std::string::npos)
      << app_log(h);
  // The program goes on: the tray still answers, and a later end starts nothing.
  h.shell.click_tray_item("captions");
  // The captions item still toggles the overlay and emits one event, so giving up leaves the rest
  // of the program working.
  EXPECT_EQ(h.events_named("overlay-visible").size(), 1u);
  h.shell.end_page_process("it crashed");
  h.shell.run_pending();
  // An end after giving up starts no reload and does not quit.
  EXPECT_EQ(h.shell.reloads.size(), static_cast<std::size_t>(PageRecovery::kMaxEndsInARow - 1));
  EXPECT_EQ(h.shell.exit_code, std::nullopt);

  // Opening the main window asks for the pages: they come back in their turn.
  h.shell.reloads.clear();
  // Opening the main window from the tray lifts the give-up: the overlay reloads first and the
  // main page follows once the overlay's is back, as in a first recovery.
  h.shell.click_tray_item("show");
  EXPECT_EQ(h.shell.reloads, std::vector<std::string>{"overlay"});
  h.shell.finish_page_load("overlay");
  EXPECT_EQ(h.shell.reloads, (std::vector<std::string>{"overlay", "main"}));
  EXPECT_NE(app_log(h).find("the main window was opened: loading the pages again\n"), std::string::npos);
}

TEST(Windows, EndsWithThePagesBackInBetweenAreNeverGivenUp) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  h.shell.run_pending();
  // Each round ends the process once and then finishes both page loads, which clears the count of
  // ends in a row, so the limit is never reached: each round adds two reloads, 2 * kMaxEndsInARow
  // rounds give 4 * kMaxEndsInARow, and no give-up line is logged.
  for (int round = 0; round < 2 * PageRecovery::kMaxEndsInARow; ++round) {
    h.shell.end_page_process("it crashed");
    h.shell.run_pending();
    h.shell.finish_page_load("overlay");
    h.shell.finish_page_load("main");
  }
  EXPECT_EQ(h.shell.reloads.size(), static_cast<std::size_t>(4 * PageRecovery::kMaxEndsInARow));
  EXPECT_EQ(app_log(h).find("stay blank"), std::string::npos);
}

TEST(Windows, AnOverlayClosedWhileItLoadsAgainDoesNotHoldBackTheMainPage) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  h.shell.run_pending();
  h.shell.end_page_process("it crashed");
  h.shell.run_pending();
  ASSERT_EQ(h.shell.reloads, std::vector<std::string>{"overlay"});
  // The overlay's close is not prevented while its reload is pending; with the overlay gone, the
  // main page reloads without waiting for a load that cannot finish.
  EXPECT_FALSE(h.shell.request_close("overlay"));
  h.shell.run_pending();
  EXPECT_EQ(h.shell.reloads, (std::vector<std::string>{"overlay", "main"}));
}

TEST(Windows, OverlayCloseIsNotPrevented) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  // false means the close went through and the overlay window is destroyed, unlike the main
  // window.
  EXPECT_FALSE(h.shell.request_close("overlay"));
  EXPECT_EQ(h.shell.fake_window("overlay"), nullptr);
}

TEST(EditMode, OnTakesClicksShowsAndFocusesWithoutWriting) {
  AppHarness h;
  // The overlay starts hidden so that entering edit mode is seen to show it.
  h.write_settings_file(R"({"overlay_visible": false})");
  ASSERT_TRUE(h.start());
  const std::string before = test::read_text(h.settings_path());
  auto* overlay = h.shell.fake_window("overlay");
  ASSERT_FALSE(overlay->visible);

  apply_edit_mode(*h.app, true);
  EXPECT_TRUE(h.app->auro().edit.load());
  EXPECT_FALSE(overlay->ignore_cursor);
  EXPECT_TRUE(overlay->visible);
  EXPECT_TRUE(overlay->focused);
  // Entering edit mode writes nothing to disk.
  EXPECT_EQ(test::read_text(h.settings_path()), before);

  h.shell.move_window("overlay", {70, 80});
  apply_edit_mode(*h.app, false);
  EXPECT_FALSE(h.app->auro().edit.load());
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_TRUE(overlay->visible);  // leaving edit mode never hides it
  // Leaving edit mode writes the settings, with the rect moved while editing, to disk.
  EXPECT_EQ(h.settings_file()["overlay_rect"]["x"], 70);
  EXPECT_EQ(h.events_named("edit"), (std::vector<json>{true, false}));
}

TEST(EditMode, WithoutAnOverlayStillWritesAndEmits) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  h.shell.request_close("overlay");
  h.shell.run_pending();
  // The marker changes the settings in memory only; finding it on disk proves that leaving edit
  // mode writes them even with the overlay closed, and the edit event is still sent.
  h.app->auro().settings.update([](json& s) { s["marker"] = 1; });
  apply_edit_mode(*h.app, false);
  EXPECT_EQ(h.settings_file()["marker"], 1);
  EXPECT_EQ(h.events_named("edit"), std::vector<json>{false});
}

TEST(EditMode, FailedWindowOperationsDoNotStopTheRest) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  // All three window calls made on entering edit mode fail, yet the flag is set and the event
  // emitted: each failure is passed over on its own.
  overlay->failing = {"set_ignore_cursor_events", "show", "set_focus"};
  apply_edit_mode(*h.app, true);
  EXPECT_TRUE(h.app->auro().edit.load());
  EXPECT_EQ(h.events_named("edit"), std::vector<json>{true});
}

TEST(Visibility, HideAndShowStoreAndEmit) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  // Each change writes overlay_visible to disk at once and emits overlay-visible with the new
  // value.
  set_overlay_visible(*h.app, false);
  EXPECT_FALSE(overlay->visible);
  EXPECT_EQ(h.settings_file()["overlay_visible"], false);
  set_overlay_visible(*h.app, true);
  EXPECT_TRUE(overlay->visible);
  EXPECT_EQ(h.settings_file()["overlay_visible"], true);
  EXPECT_EQ(h.events_named("overlay-visible"), (std::vector<json>{false, true}));
}

TEST(Visibility, HidingInEditModeKeepsEditMode) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  apply_edit_mode(*h.app, true);
  // Hiding the overlay leaves the edit flag on.
  set_overlay_visible(*h.app, false);
  EXPECT_TRUE(h.app->auro().edit.load());
  EXPECT_FALSE(h.shell.fake_window("overlay")->visible);
}

TEST(Reset, BackToTheDefaultPlaceAndStoredByTheNextWrite) {
  AppHarness h;
  // The same monitor as the third default case, so the reset overlay must get size 764 by 153 at
  // 301, 537.
  h.shell.monitor = Monitor{{0, 0}, {1366, 768}, 1.0};
  h.write_settings_file(R"({"overlay_rect": {"x": 1, "y": 2, "w": 300, "h": 100}})");
  ASSERT_TRUE(h.start());
  reset_overlay(*h.app);
  auto* overlay = h.shell.fake_window("overlay");
  EXPECT_EQ(overlay->size, (PhysicalSize{764, 153}));
  EXPECT_EQ(overlay->position, (PhysicalPosition{301, 537}));
  // reset_overlay moves and resizes the window without writing, so the file still holds the stored
  // rect with x 1.
  EXPECT_EQ(h.settings_file()["overlay_rect"]["x"], 1);  // nothing written yet
  write_settings(h.app->auro());
  // The next write stores the rect of the reset window.
  EXPECT_EQ(h.settings_file()["overlay_rect"], (json{{"h", 153}, {"w", 764}, {"x", 301}, {"y", 537}}));
}

TEST(Reset, NoMonitorLeavesTheOverlay) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  const auto size = overlay->size;
  // When the monitor query fails, or there is no monitor, reset leaves the overlay's size as it
  // was.
  h.shell.monitor_fails = true;
  reset_overlay(*h.app);
  EXPECT_EQ(overlay->size, size);
  h.shell.monitor_fails = false;
  h.shell.monitor.reset();
  reset_overlay(*h.app);
  EXPECT_EQ(overlay->size, size);
}

}  // namespace
}  // namespace auro
