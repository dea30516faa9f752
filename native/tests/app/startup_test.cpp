// The start on the fake shell: settings, installation id, autostart, the two
// windows and their placement, the tray, hotkeys, and the failures that end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/browser_args.h"
#include "app/install_id.h"
#include "app/tray.h"
#include "app/windows.h"
#include "app_harness.h"
#include "report/log.h"

namespace auro {
namespace {

using nlohmann::json;
using test::AppHarness;

// A first start with no settings file writes only a fresh install_id. Pretty-printing puts that
// one-member object on three lines. Autostart is requested once, and no autostart key is stored.
TEST(Startup, FirstStartWritesOnlyTheInstallIdAndTurnsAutostartOn) {
  AppHarness h;
  ASSERT_TRUE(h.start());

  const std::string text = test::read_text(h.settings_path());
  const json file = json::parse(text);
  ASSERT_EQ(file.size(), 1u);
  ASSERT_TRUE(file["install_id"].is_string());
  EXPECT_TRUE(is_install_id(file["install_id"].get<std::string>()));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);  // three lines

  // run_values records each autostart request; a single true means it was turned on exactly once.
  EXPECT_EQ(h.run_values, std::vector<bool>{true});
  const std::string entry = test::read_text(h.autostart_paths.entry);
  // The entry quotes the executable path, which contains a space, and passes --hidden.
  EXPECT_NE(entry.find("Exec=\"/opt/Auro dir/auro\" --hidden\n"), std::string::npos);
  EXPECT_FALSE(h.settings().contains("autostart"));

  auto* main = h.shell.fake_window("main");
  auto* overlay = h.shell.fake_window("overlay");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(overlay->visible);
  EXPECT_TRUE(overlay->ignore_cursor);
  // With no stored overlay_rect the placement chooses this size and position, and the same numbers
  // land in memory below.
  EXPECT_EQ(overlay->size, (shell::PhysicalSize{1075, 216}));
  EXPECT_EQ(overlay->position, (shell::PhysicalPosition{422, 756}));
  // The placement's own moves are already in memory, not in the file.
  EXPECT_EQ(h.settings()["overlay_rect"], (json{{"x", 422}, {"y", 756}, {"w", 1075}, {"h", 216}}));
  EXPECT_FALSE(h.settings_file().contains("overlay_rect"));

  ASSERT_TRUE(h.shell.tray.has_value());
  EXPECT_EQ(h.shell.tray_tooltip, "Auro");
  // Both hotkeys are registered in this order, and the ids they report are pinned.
  EXPECT_EQ(h.shell.shortcuts, (std::vector<shell::Shortcut>{kEditHotkey, kOverlayHotkey}));
  EXPECT_EQ(h.shell.shortcuts[0].id(), 0x80000u);
  EXPECT_EQ(h.shell.shortcuts[1].id(), 0x9001cu);
}

// The start line carries the version, the harness's OS name and the hidden flag; the log lives in
// the logs folder under the data folder.
TEST(Startup, StartLineAndLogFolder) {
  AppHarness h;
  h.hidden = true;
  ASSERT_TRUE(h.start());
  const auto log = test::read_text(h.dir.path() / "data" / "net.jvw.auro" / "logs" / "auro.log");
  EXPECT_NE(log.find("start: Auro 0.1.16 on Test OS 1, hidden true\n"), std::string::npos);
  // The models folder is left to the downloads.
  EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "data" / "net.jvw.auro" / "models"));
  // models_dir already holds the path even though nothing has created the folder.
  EXPECT_EQ(h.app->auro().models_dir, h.dir.path() / "data" / "net.jvw.auro" / "models");
}

// With hidden set, the main window is created but not shown, while the overlay still shows.
TEST(Startup, HiddenCreatesTheMainWindowWithoutShowingIt) {
  AppHarness h;
  h.hidden = true;
  ASSERT_TRUE(h.start());
  ASSERT_NE(h.shell.fake_window("main"), nullptr);
  EXPECT_FALSE(h.shell.fake_window("main")->visible);
  EXPECT_TRUE(h.shell.fake_window("overlay")->visible);
}

// A hidden start keeps the main window out of sight only while a tray host
// shows the icon; otherwise, after a grace for a host that starts with the
// session, the window waits minimised in the task bar.
struct HiddenStartCase {
  const char* name;
  bool hidden;
  // Whether the shell reports a tray host when the start runs.
  bool host_at_start;
  // What the shell reports once the grace is over.
  bool host_after_grace;
  bool shown_meanwhile;  // a second start brought the window back
  // Expected main window state after all tasks ran.
  bool want_visible;
  bool want_minimized;
};

class HiddenStart : public ::testing::TestWithParam<HiddenStartCase> {};

TEST_P(HiddenStart, LeavesTheUserAWayToTheProgram) {
  const HiddenStartCase& c = GetParam();
  AppHarness h;
  h.hidden = c.hidden;
  h.shell.tray_host = c.host_at_start;
  ASSERT_TRUE(h.start());
  // Changing the host flag after the start stands for a host that appears, or stays missing,
  // during the grace.
  h.shell.tray_host = c.host_after_grace;
  auto* main = h.shell.fake_window("main");
  ASSERT_NE(main, nullptr);
  if (c.shown_meanwhile) show_main(*h.app);
  // Only a hidden start without a host at start-up begins the grace; the count below checks for
  // exactly one grace sleep in that case and none otherwise.
  const bool waits = c.hidden && !c.host_at_start;
  if (waits) {
    // The grace runs on a thread of its own and ends in a task for the loop.
    ASSERT_TRUE(h.shell.wait_and_run(std::chrono::seconds(30)));
  }
  // Runs tasks already queued, which covers the starts that began no grace thread.
  h.shell.run_pending();
  EXPECT_EQ(std::count(h.gate->short_sleeps.begin(), h.gate->short_sleeps.end(),
                       std::chrono::milliseconds(kTrayHostGrace)),
            waits ? 1 : 0);
  EXPECT_EQ(main->visible, c.want_visible);
  EXPECT_EQ(main->minimized, c.want_minimized);
  const auto log = test::read_text(h.dir.path() / "data" / "net.jvw.auro" / "logs" / "auro.log");
  // The log line about waiting minimised appears exactly when the window ends minimised.
  EXPECT_EQ(log.find("the main window waits minimised") != std::string::npos, c.want_minimized) << log;
}

// Only the hidden start whose host never comes ends visible and minimised. A host arriving during
// the grace keeps the window hidden, and a second start during the grace leaves it shown but not
// minimised.
INSTANTIATE_TEST_SUITE_P(
    Desktops, HiddenStart,
    ::testing::Values(HiddenStartCase{"TrayHost", true, true, true, false, false, false},
                      HiddenStartCase{"NoTrayHost", true, false, false, false, true, true},
                      HiddenStartCase{"TrayHostComesDuringTheGrace", true, false, true, false, false, false},
                      HiddenStartCase{"ShownBySecondStartDuringTheGrace", true, false, false, true, true, false},
                      HiddenStartCase{"NotHiddenWithoutTrayHost", false, false, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings files that do not hold an object start as an empty object and get
// a new file with only the id.
class UnusableSettings : public ::testing::TestWithParam<const char*> {};

// Each unusable text, the empty file included, acts like a missing file: a fresh id is written and
// autostart is requested.
TEST_P(UnusableSettings, StartAsAFirstStart) {
  AppHarness h;
  h.write_settings_file(GetParam());
  ASSERT_TRUE(h.start());
  const json file = h.settings_file();
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file.size(), 1u);
  EXPECT_TRUE(is_install_id(file["install_id"].get<std::string>()));
  EXPECT_EQ(h.run_values, std::vector<bool>{true});
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableSettings,
                         ::testing::Values("null", "[1, 2]", "42", "\"text\"", "true", "{broken", ""));

// The user's settings survive a file that cannot be used: it is moved aside
// before the new file is written, and the log says so.
TEST(Startup, UnusableSettingsAreKeptAsideBeforeTheNewFile) {
  // The first text stops mid-object; the second nests 100,000 arrays, and the log reports it as
  // too deep rather than as invalid.
  struct Case {
    std::string text;
    const char* logged;
  } cases[] = {
      {"{\"font\": \"Inter\", \"lang\": \"en\",", "is not valid JSON"},
      {"{\"k\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.write_settings_file(c.text);
    // A .bad file from an earlier start already exists; the check below shows it is replaced by
    // the new unusable text.
    std::ofstream(h.settings_path().string() + ".bad", std::ios::binary) << "an older bad file";
    ASSERT_TRUE(h.start());
    EXPECT_EQ(test::read_text(h.settings_path().string() + ".bad"), c.text);
    EXPECT_EQ(h.settings_file().size(), 1u);
    EXPECT_TRUE(h.settings_file().contains("install_id"));
    const auto log = test::read_text(h.dir.path() / "data" / "net.jvw.auro" / "logs" / "auro.log");
    // The log line names the file, the reason, the .bad path and that settings start empty.
    EXPECT_NE(log.find("settings: " + h.settings_path().string() + " " + c.logged + "; kept as " +
                       h.settings_path().string() + ".bad, starting with empty settings\n"),
              std::string::npos)
        << log;
  }
}

// Only an existing file that cannot be used is moved aside; no file means no .bad copy.
TEST(Startup, AMissingFileIsNotKeptAside) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  EXPECT_FALSE(std::filesystem::exists(h.settings_path().string() + ".bad"));
}

// A numeric install_id is replaced by a new text id, and the other members are kept.
TEST(Startup, NumericInstallIdIsReplacedByText) {
  AppHarness h;
  h.write_settings_file(R"({"install_id": 12345, "lang": "en"})");
  ASSERT_TRUE(h.start());
  const json file = h.settings_file();
  ASSERT_TRUE(file["install_id"].is_string());
  EXPECT_TRUE(is_install_id(file["install_id"].get<std::string>()));
  EXPECT_EQ(file["lang"], "en");
}

// A file that already holds a text id and an autostart key stays byte for byte as written. No
// autostart request is made, even though the stored value is false.
TEST(Startup, KnownSettingsAreNotRewrittenAndAutostartKeyIsRespected) {
  AppHarness h;
  const std::string text = "{\n  \"autostart\": false,\n  \"install_id\": \"0123456789abcdef0123456789abcdef\"\n}";
  h.write_settings_file(text);
  ASSERT_TRUE(h.start());
  EXPECT_EQ(test::read_text(h.settings_path()), text);
  EXPECT_TRUE(h.run_values.empty());  // autostart key present, whatever its value
}

// An error from the autostart request does not end the start; the one request is still recorded.
TEST(Startup, AutostartFailureIsIgnored) {
  AppHarness h;
  h.run_value_error = "Permission denied (os error 13)";
  ASSERT_TRUE(h.start());
  EXPECT_EQ(h.run_values, std::vector<bool>{true});
}

struct VisibleCase {
  const char* member;  // JSON text of overlay_visible, or nullptr for none
  bool shown;
};

class OverlayVisibleAtStart : public ::testing::TestWithParam<VisibleCase> {};

// Only the JSON boolean false hides the overlay; a missing member, true, the string "false" and 0
// all show it.
TEST_P(OverlayVisibleAtStart, OnlyFalseKeepsItHidden) {
  AppHarness h;
  std::string text = R"({"install_id": "0123456789abcdef0123456789abcdef")";
  if (GetParam().member) text += std::string(R"(, "overlay_visible": )") + GetParam().member;
  h.write_settings_file(text + "}");
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->visible, GetParam().shown);
  // Click-through is set whether or not the overlay is shown.
  EXPECT_TRUE(overlay->ignore_cursor);
}

INSTANTIATE_TEST_SUITE_P(Values, OverlayVisibleAtStart,
                         ::testing::Values(VisibleCase{"false", false}, VisibleCase{"true", true},
                                           VisibleCase{nullptr, true}, VisibleCase{"\"false\"", true},
                                           VisibleCase{"0", true}));

// Stored numbers are cut toward zero, so -100.7 becomes -100 and 500.9 becomes 500.
TEST(Startup, OverlayRectRestoresWithFractionsCut) {
  AppHarness h;
  h.write_settings_file(R"({"overlay_rect": {"x": -100.7, "y": 20, "w": 500.9, "h": 120}})");
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  EXPECT_EQ(overlay->size, (shell::PhysicalSize{500, 120}));
  EXPECT_EQ(overlay->position, (shell::PhysicalPosition{-100, 20}));
}

// A non-object overlay_rect still leads to set_inner_size, with zero for every value.
TEST(Startup, OverlayRectOfAnotherTypeRestoresZero) {
  AppHarness h;
  h.write_settings_file(R"({"overlay_rect": "left"})");
  ASSERT_TRUE(h.start());
  auto* overlay = h.shell.fake_window("overlay");
  const auto& ops = overlay->operations;
  ASSERT_NE(std::find(ops.begin(), ops.end(), "set_inner_size"), ops.end());
  EXPECT_EQ(overlay->size, (shell::PhysicalSize{0, 0}));
  EXPECT_EQ(overlay->position, (shell::PhysicalPosition{0, 0}));
}

TEST(Startup, WindowAttributes) {
  AppHarness h;
  // A valid port adds a remote-debugging argument after the fixed feature flags, and both windows
  // get the same argument string.
  h.vars["AURO_CDP_PORT"] = "9222";
  ASSERT_TRUE(h.start());
  const auto& m = h.shell.fake_window("main")->options();
  EXPECT_EQ(m.page, "index.html");
  EXPECT_EQ(m.title, "Auro");
  EXPECT_EQ(m.inner_size->width, 1180);
  EXPECT_EQ(m.inner_size->height, 780);
  EXPECT_EQ(m.min_size->width, 960);
  EXPECT_EQ(m.min_size->height, 620);
  EXPECT_TRUE(m.center);
  EXPECT_FALSE(m.decorations);
  EXPECT_EQ(m.background->r, 11);
  EXPECT_EQ(m.background->g, 13);
  EXPECT_EQ(m.background->b, 12);
  EXPECT_EQ(m.background->a, 255);
  const std::string args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=9222";
  EXPECT_EQ(m.browser_args, args);

  const auto& o = h.shell.fake_window("overlay")->options();
  EXPECT_EQ(o.page, "overlay.html");
  EXPECT_EQ(o.title, "Auro · субтитры");
  EXPECT_EQ(o.min_size->width, 240);
  EXPECT_EQ(o.min_size->height, 80);
  // The overlay gets no initial size in its options; its size is set later by set_inner_size
  // during placement.
  EXPECT_FALSE(o.inner_size.has_value());
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.decorations);
  EXPECT_FALSE(o.shadow);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.resizable);
  EXPECT_FALSE(o.focused);
  // The overlay is created hidden, and the start shows it afterwards unless overlay_visible is
  // false.
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(o.browser_args, args);
}

struct CdpCase {
  std::optional<std::string> value;
  bool opens;
};

class CdpPort : public ::testing::TestWithParam<CdpCase> {};

// Only a plain decimal number from 1 to 65535, with no sign, spaces, host or extra text, gives
// arguments; anything else gives none.
TEST_P(CdpPort, OnlyAPortNumberOpensTheInspector) {
  const auto args = browser_args(GetParam().value);
  EXPECT_EQ(args.has_value(), GetParam().opens);
  if (args) {
    EXPECT_TRUE(args->ends_with("--remote-debugging-port=" + *GetParam().value));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CdpPort,
    ::testing::Values(CdpCase{std::nullopt, false}, CdpCase{"9222", true}, CdpCase{"1", true},
                      CdpCase{"65535", true}, CdpCase{"", false}, CdpCase{"abc", false},
                      CdpCase{"0", false}, CdpCase{"65536", false}, CdpCase{"-1", false},
                      CdpCase{"+80", false}, CdpCase{" 9222", false}, CdpCase{"9222 --no-sandbox", false},
                      CdpCase{"0.0.0.0:9222", false}, CdpCase{"999999", false}));

// With an invalid port, neither window gets browser arguments, not even the feature flags.
TEST(Startup, NoCdpPortGivesNoBrowserArguments) {
  AppHarness h;
  h.vars["AURO_CDP_PORT"] = "abc";
  ASSERT_TRUE(h.start());
  EXPECT_FALSE(h.shell.fake_window("main")->options().browser_args.has_value());
  EXPECT_FALSE(h.shell.fake_window("overlay")->options().browser_args.has_value());
}

// The tray is made after the main window and before the overlay, so a tray failure leaves a main
// window, no overlay and this error text.
TEST(Startup, TrayFailureEndsTheStartAfterTheMainWindow) {
  AppHarness h;
  h.shell.tray_fails = true;
  const auto result = h.start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to create the tray icon");
  EXPECT_NE(h.shell.fake_window("main"), nullptr);
  EXPECT_EQ(h.shell.fake_window("overlay"), nullptr);
}

// A failing main window ends the start before a tray exists; a failing overlay ends it after the
// tray was made.
TEST(Startup, WindowFailuresEndTheStart) {
  {
    AppHarness h;
    h.shell.failing_windows.insert("main");
    EXPECT_FALSE(h.start());
    EXPECT_FALSE(h.shell.tray.has_value());
  }
  {
    AppHarness h;
    h.shell.failing_windows.insert("overlay");
    EXPECT_FALSE(h.start());
    EXPECT_TRUE(h.shell.tray.has_value());
  }
}

// With no variables the folders cannot be resolved, and the start fails before any window is made.
TEST(Startup, UnresolvableFoldersEndTheStart) {
  AppHarness h;
  h.vars.clear();
  const auto result = h.start();
  ASSERT_FALSE(result);
  EXPECT_EQ(h.shell.fake_window("main"), nullptr);
}

// init_reports runs before start_engine, and the engine starts only once the overlay exists and
// both hotkeys are registered.
TEST(Startup, ServicesAreCalledInTheirSteps) {
  AppHarness h;
  std::vector<std::string> calls;
  std::optional<ReportSetup> reports;
  h.services.init_reports = [&](const ReportSetup& r) {
    reports = r;
    calls.push_back("reports");
  };
  h.services.start_engine = [&](App& app) {
    calls.push_back("engine");
    EXPECT_NE(app.shell.window("overlay"), nullptr);
    EXPECT_EQ(h.shell.shortcuts.size(), 2u);
  };
  h.write_settings_file(R"({"send_errors": false})");
  ASSERT_TRUE(h.start());
  EXPECT_EQ(calls, (std::vector<std::string>{"reports", "engine"}));
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->version, "0.1.16");
  EXPECT_EQ(reports->os, "Test OS 1");
  EXPECT_EQ(reports->install_id, h.settings()["install_id"]);
  // reports_allowed reads the live send_errors when it is called, so a later settings change flips
  // its answer.
  EXPECT_FALSE(reports->reports_allowed());
  h.app->auro().settings.update([](json& s) { s["send_errors"] = true; });
  EXPECT_TRUE(reports->reports_allowed());
}

// A report from before the shared state exists is allowed as the settings
// file read at start-up says; the live settings take over afterwards.
TEST(Startup, ReportsBeforeTheStateFollowTheFileRead) {
  // Only a boolean false in the file forbids reports; a non-boolean value or a missing key allows
  // them.
  struct Case {
    const char* file;
    bool allowed;
  } cases[] = {
      {R"({"send_errors": false})", false},
      {R"({"send_errors": true})", true},
      {R"({"send_errors": "no"})", true},
      {R"({})", true},
  };
  for (const auto& c : cases) {
    AppHarness h;
    std::optional<bool> before_state;
    h.services.init_reports = [&](const ReportSetup& r) {
      // The callback runs while app state is still null, so its answer can only come from the file
      // read at start.
      EXPECT_EQ(h.app->state(), nullptr);
      before_state = r.reports_allowed();
    };
    h.write_settings_file(c.file);
    ASSERT_TRUE(h.start()) << c.file;
    EXPECT_EQ(before_state, c.allowed) << c.file;
  }
}

// Bringing back a hidden, minimised main window ends with show, unminimize and set_focus in that
// order.
TEST(Startup, SecondStartShowsTheMainWindow) {
  AppHarness h;
  h.hidden = true;
  ASSERT_TRUE(h.start());
  auto* main = h.shell.fake_window("main");
  main->minimized = true;
  show_main(*h.app);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  const std::vector<std::string> tail(main->operations.end() - 3, main->operations.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

}  // namespace
}  // namespace auro
