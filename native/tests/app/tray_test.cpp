// The tray's items and icon, the two hotkeys, and quitting.
#include <gtest/gtest.h>

#include "app/state_snapshot.h"
#include "app/tray.h"
#include "app/windows.h"
#include "app_harness.h"

namespace auro {
namespace {

using nlohmann::json;
using test::AppHarness;

// start() builds one tray with the id "main" and exactly three items in a fixed order, and the
// test pins both ids and texts so a reordering shows. The icon is raw RGBA with four bytes per
// pixel, so a 32 by 32 icon must carry 32 * 32 * 4 = 4096 bytes.
TEST(Tray, MenuItemsAndIcon) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  const auto& tray = *h.shell.tray;
  EXPECT_EQ(tray.id, "main");
  ASSERT_EQ(tray.menu.size(), 3u);
  EXPECT_EQ(tray.menu[0].id, "show");
  EXPECT_EQ(tray.menu[0].text, "Открыть Auro");
  EXPECT_EQ(tray.menu[1].id, "captions");
  EXPECT_EQ(tray.menu[1].text, "Скрыть или показать субтитры");
  EXPECT_EQ(tray.menu[2].id, "quit");
  EXPECT_EQ(tray.menu[2].text, "Выйти");
  EXPECT_EQ(tray.icon_width, 32);
  EXPECT_EQ(tray.icon_height, 32);
  EXPECT_EQ(tray.icon_rgba.size(), 32u * 32u * 4u);
}

TEST(Tray, ShowItemAndIconClickBringTheMainWindowBack) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* main = h.shell.fake_window("main");
  h.shell.request_close("main");
  // Closing the main window only hides it: the same fake window is still found afterwards, now
  // invisible.
  ASSERT_FALSE(main->visible);
  h.shell.click_tray_item("show");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);

  h.shell.request_close("main");
  // Minimised is set by hand after the hide so that the icon click is seen to restore the window
  // as well as show it.
  main->minimized = true;
  h.shell.click_tray_icon();
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
}

TEST(Tray, CaptionsItemTwiceHidesThenShows) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  // The overlay starts visible, so the first click hides it and the second shows it; each toggle
  // writes overlay_visible to the file on disk at once and emits overlay-visible with the new
  // value, giving the pair false, true.
  h.shell.click_tray_item("captions");
  EXPECT_FALSE(overlay->visible);
  EXPECT_EQ(h.settings_file()["overlay_visible"], false);
  h.shell.click_tray_item("captions");
  EXPECT_TRUE(overlay->visible);
  EXPECT_EQ(h.settings_file()["overlay_visible"], true);
  EXPECT_EQ(h.events_named("overlay-visible"), (std::vector<json>{false, true}));
}

TEST(Tray, FailedVisibilityQueryShowsTheOverlay) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  // With is_visible failing, the toggle cannot learn the state and takes the overlay as hidden, so
  // the click shows it and stores true rather than doing nothing.
  overlay->failing.insert("is_visible");
  h.shell.click_tray_item("captions");
  EXPECT_TRUE(overlay->visible);
  EXPECT_EQ(h.settings_file()["overlay_visible"], true);
}

TEST(Tray, UnknownItemDoesNothing) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  // An id the tray does not know neither quits nor toggles the overlay: no exit code is set and no
  // overlay-visible event is sent.
  h.shell.click_tray_item("nothing");
  EXPECT_FALSE(h.shell.exit_code.has_value());
  EXPECT_TRUE(h.events_named("overlay-visible").empty());
}

TEST(Tray, QuitStopsCaptureWritesSettingsAndExitsWithZero) {
  AppHarness h;
  std::vector<std::string> order;
  // The hook checks from inside that no exit code is set yet, so capture is stopped before the
  // exit is requested; order records that it ran exactly once.
  h.services.stop_capture = [&](App&) {
    order.push_back("stop");
    EXPECT_FALSE(h.shell.exit_code.has_value());
  };
  ASSERT_TRUE(h.start());
  // The move is held in memory only until quit, which writes it to the settings file before
  // exiting with 0.
  h.shell.move_window("overlay", {12, 34});
  h.shell.click_tray_item("quit");
  EXPECT_EQ(order, std::vector<std::string>{"stop"});
  EXPECT_EQ(h.settings_file()["overlay_rect"]["x"], 12);
  EXPECT_EQ(h.shell.exit_code, 0);
}

// At sign-in the panel often starts after the program: the pages hear a tray
// host come and go, with the value that the snapshot gives a page loaded then.
TEST(Tray, PagesHearATrayHostComeAndGo) {
  AppHarness h;
  // Set before start() so the program begins with no tray host, and the first change heard is its
  // arrival.
  h.shell.tray_host = false;
  ASSERT_TRUE(h.start());
  std::vector<json> heard;
  // heard grows by one value per change, so each pass checks the whole history of tray-host
  // events, not just the last, and that a snapshot taken at that moment reports the same presence.
  for (const bool present : {true, false}) {
    h.shell.set_tray_host(present);
    heard.push_back(present);
    EXPECT_EQ(h.events_named("tray-host"), heard);
    EXPECT_EQ(state_snapshot(*h.app)["tray_host"], present);
  }
  // An empty label marks an event sent to every window rather than to one.
  for (const auto& e : h.shell.events) {
    if (e.event == "tray-host") {
      EXPECT_EQ(e.label, "") << "to every window";
    }
  }
}

TEST(Hotkeys, EditHotkeyTogglesEditModeOnPressOnly) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  // press() sends a press then a release; only the press toggles, so two presses give exactly on
  // then off. Entering edit mode lets the overlay take the cursor and focuses it; leaving sets
  // ignore_cursor again.
  h.shell.press(kEditHotkey);  // a press and a release
  EXPECT_TRUE(h.app->auro().edit.load());
  EXPECT_FALSE(overlay->ignore_cursor);
  EXPECT_TRUE(overlay->focused);
  h.shell.press(kEditHotkey);
  EXPECT_FALSE(h.app->auro().edit.load());
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_EQ(h.events_named("edit"), (std::vector<json>{true, false}));
}

TEST(Hotkeys, OverlayHotkeyTogglesVisibility) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  h.shell.press(kOverlayHotkey);
  EXPECT_FALSE(overlay->visible);
  h.shell.press(kOverlayHotkey);
  EXPECT_TRUE(overlay->visible);
}

TEST(Hotkeys, OtherKeysAndReleasesDoNothing) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  auto& app = *h.app;
  // A release of the edit hotkey and two combinations that are not registered hotkeys must change
  // nothing and emit nothing.
  on_shortcut(app, kEditHotkey, shell::ShortcutState::Released);
  on_shortcut(app, {shell::modifier::kControl, shell::key::kKeyJ}, shell::ShortcutState::Pressed);  // Ctrl+J
  on_shortcut(app, {shell::modifier::kAlt, shell::key::kBackquote}, shell::ShortcutState::Pressed);
  EXPECT_FALSE(app.auro().edit.load());
  EXPECT_TRUE(h.shell.fake_window("overlay")->visible);
  EXPECT_TRUE(h.events_named("edit").empty());
  EXPECT_TRUE(h.events_named("overlay-visible").empty());
}

TEST(Hotkeys, ATakenHotkeyIsSkipped) {
  AppHarness h;
  // The edit hotkey is marked as already held elsewhere: start() still succeeds and registers only
  // the overlay hotkey.
  h.shell.taken_shortcuts.insert(kEditHotkey.id());
  ASSERT_TRUE(h.start());
  EXPECT_EQ(h.shell.shortcuts, std::vector<shell::Shortcut>{kOverlayHotkey});
}

}  // namespace
}  // namespace auro
