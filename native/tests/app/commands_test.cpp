// The command table through the shell's dispatch: names, argument errors in
// reading order, bodies, and the state snapshot.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/state_snapshot.h"
#include "app_harness.h"

namespace auro {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::AppHarness;

// For example, ("set_edit", "on") gives "invalid args `on` for command `set_edit`". The shell then
// adds ": " and a reason, so tests match on the start.
std::string arg_error(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`";
}

// Every service connected to a recorder, so all nineteen commands are present.
struct Recorded {
  // Names of the recording services in the order they were called.
  std::vector<std::string> calls;
  std::vector<Lang> languages;
  std::vector<Target> targets;
  std::vector<std::pair<std::string, std::string>> reports;
  std::optional<std::string> last_exe;
  std::string last_name;
  // Non-empty makes begin_listening fail with this text.
  std::string begin_error;
};

// The services keep references to r, so r must stay alive while the App can still call them.
void connect_all(AppHarness& h, Recorded& r) {
  auto& s = h.services;
  s.send_error_report = [&r](std::string_view kind, std::string_view message) {
    r.reports.emplace_back(std::string(kind), std::string(message));
  };
  s.switch_language = [&r](App&, Lang lang) { r.languages.push_back(lang); };
  s.stop_capture = [&r](App&) { r.calls.push_back("stop_capture"); };
  s.update_tray_status = [&r](App&) { r.calls.push_back("update_tray_status"); };
  s.begin_listening = [&r](App&, const Target& target, const std::string& name,
                           const std::optional<std::string>& exe) -> Status {
    r.calls.push_back("begin_listening");
    r.targets.push_back(target);
    r.last_name = name;
    r.last_exe = exe;
    if (!r.begin_error.empty()) return fail(r.begin_error);
    return {};
  };
  // Records whose members are not in byte order, as the real lists' are not.
  s.list_sources = [](App&) { return ordered_json::array({{{"name", "x"}, {"exe", "x.exe"}}}); };
  s.list_devices = [](App&) { return ordered_json::array({{{"name", "y"}, {"id", "d"}}}); };
  s.download_models = [&r](App&) { r.calls.push_back("download_models"); };
  s.download_translation = [&r](App&) { r.calls.push_back("download_translation"); };
  s.diag_report = [](App&) { return std::string("report text"); };
  s.send_feedback = [](App&, const std::string& category, const std::string&, const std::string&,
                       bool attach) -> Result<std::uint64_t> {
    // A non-ASCII error, so the test sees that the text reaches the page unchanged.
    if (category == "fail") return fail("Сервер недоступен");
    // Different numbers for the two attach values show that the flag reached the service.
    return attach ? 42 : 7;
  };
}

// The shell's success envelope. Failures come back as {"err": text}.
json ok(json v) { return json{{"ok", std::move(v)}}; }

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    connect_all(h, r);
    // ASSERT in SetUp ends the test before its body runs if setup fails.
    ASSERT_TRUE(h.start());
  }
  json call(const std::string& cmd, json args = json::object(), const std::string& window = "main") {
    return h.shell.invoke(window, cmd, std::move(args));
  }
  // The error text of a failed call, or "" when it succeeded.
  std::string error_of(const std::string& cmd, json args) {
    const json a = call(cmd, std::move(args));
    // An "err" member marks failure, as in arg_error and the not-found answers.
    return a.contains("err") ? a["err"].get<std::string>() : "";
  }

  AppHarness h;
  Recorded r;
};

TEST_F(Commands, TheTableHoldsEveryCommand) {
  // 19 entries and all 19 distinct names found means the table holds exactly these commands.
  EXPECT_EQ(h.shell.commands().size(), test::kEveryCommand.size());
  // Feedback and the update check answer as tasks; closing the notice answers at once.
  EXPECT_EQ(h.shell.commands().find("send_feedback")->mode, shell::CommandMode::Task);
  EXPECT_EQ(h.shell.commands().find("update_available")->mode, shell::CommandMode::Task);
  EXPECT_EQ(h.shell.commands().find("close_update_notice")->mode, shell::CommandMode::Sync);
  for (const char* name : test::kEveryCommand) {
    EXPECT_NE(h.shell.commands().find(name), nullptr) << name;
  }
}

// No service is connected, so set_language is absent and answers "not found". The nine names
// checked below need no service and stay.
TEST(CommandsUnconnected, CommandsOfMissingModulesAreLeftOut) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  EXPECT_EQ(h.shell.invoke("main", "set_language", {{"lang", "en"}}),
            (json{{"err", "command set_language not found"}}));
  for (const char* name : {"get_state", "save_settings", "set_overlay_visible", "set_edit", "reset_overlay",
                           "demo", "set_autostart", "update_available", "close_update_notice"}) {
    EXPECT_NE(h.shell.commands().find(name), nullptr) << name;
  }
}

struct ArgCase {
  const char* command;
  // JSON text, parsed when the case runs.
  const char* args;
  const char* key;  // the argument named by the error
};

class ArgumentErrors : public Commands, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentErrors, NameTheFirstUnreadableArgument) {
  const auto& c = GetParam();
  // The settings file is read before the call, to show that a refused call writes nothing.
  const std::string before = test::read_text(h.settings_path());
  const std::string e = error_of(c.command, json::parse(c.args));
  EXPECT_TRUE(e.starts_with(arg_error(c.command, c.key))) << e;
  // Nothing in the core changed.
  EXPECT_EQ(test::read_text(h.settings_path()), before);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(r.languages.empty());
  EXPECT_TRUE(r.reports.empty());
  EXPECT_FALSE(h.app->auro().edit.load());
}

// When two arguments are both bad, the one read first is named. For example, start_listening with
// a bad target and name 5 names target, and report_error with kind 3 and message 4 names kind. For
// set_language, "de", "EN", a number, {"en": true} and a two-key object are all refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgCase{"save_settings", "{}", "settings"}, ArgCase{"set_language", "{}", "lang"},
        ArgCase{"set_language", R"({"lang": "de"})", "lang"}, ArgCase{"set_language", R"({"lang": 1})", "lang"},
        ArgCase{"set_language", R"({"lang": {"en": true}})", "lang"},
        ArgCase{"set_language", R"({"lang": {"en": null, "ru": null}})", "lang"},
        ArgCase{"set_language", R"({"lang": "EN"})", "lang"},
        ArgCase{"start_listening", R"({"name": "x"})", "target"},
        ArgCase{"start_listening", R"({"target": {"kind": "planet"}, "name": 5})", "target"},
        ArgCase{"start_listening", R"({"target": {"kind": "system"}})", "name"},
        ArgCase{"start_listening", R"({"target": {"kind": "system"}, "name": 5, "exe": 5})", "name"},
        ArgCase{"start_listening", R"({"target": {"kind": "system"}, "name": "x", "exe": 5})", "exe"},
        ArgCase{"set_overlay_visible", "{}", "visible"},
        ArgCase{"set_overlay_visible", R"({"visible": "true"})", "visible"}, ArgCase{"set_edit", "{}", "on"},
        ArgCase{"set_edit", R"({"on": 1})", "on"}, ArgCase{"set_edit", R"({"on": null})", "on"},
        ArgCase{"set_autostart", R"({"on": "yes"})", "on"}, ArgCase{"set_autostart", "{}", "on"},
        ArgCase{"report_error", R"({"message": "m"})", "kind"},
        ArgCase{"report_error", R"({"kind": 3, "message": 4})", "kind"},
        ArgCase{"report_error", R"({"kind": "main"})", "message"},
        ArgCase{"report_error", R"({"kind": "main", "message": null})", "message"},
        ArgCase{"send_feedback", R"({"message": "m", "contact": "", "attach": true})", "category"},
        ArgCase{"send_feedback", R"({"category": "bug", "contact": "", "attach": true})", "message"},
        ArgCase{"send_feedback", R"({"category": "bug", "message": "m", "attach": true})", "contact"},
        ArgCase{"send_feedback", R"({"category": "bug", "message": "m", "contact": "", "attach": 1})",
                "attach"}));

TEST_F(Commands, NamesAreCaseSensitive) {
  EXPECT_EQ(call("Get_State"), (json{{"err", "command Get_State not found"}}));
  EXPECT_EQ(call("DEMO"), (json{{"err", "command DEMO not found"}}));
  // The unknown name ran nothing, so no captions were emitted.
  EXPECT_TRUE(h.events_named("caption").empty());
}

TEST_F(Commands, StartListeningWithoutExeIsLikeNull) {
  // A missing exe and an explicit null both reach the service as no value.
  EXPECT_EQ(call("start_listening", {{"target", {{"kind", "system"}}}, {"name", "Все устройства сразу"}}),
            ok(nullptr));
  EXPECT_FALSE(r.last_exe.has_value());
  EXPECT_EQ(call("start_listening",
                 {{"target", {{"kind", "system"}}}, {"name", "Все устройства сразу"}, {"exe", nullptr}}),
            ok(nullptr));
  EXPECT_FALSE(r.last_exe.has_value());
  EXPECT_EQ(call("start_listening", {{"target", {{"kind", "system"}}}, {"name", "D"}, {"exe", "discord"}}),
            ok(nullptr));
  EXPECT_EQ(r.last_exe, "discord");
  EXPECT_EQ(r.last_name, "D");
  EXPECT_EQ(r.targets.back(), Target{SystemTarget{}});
}

// The target as the page sends it, read once by the command: what the
// listening service receives, or the refusal the page sees (and then
// nothing is started).
TEST_F(Commands, StartListeningReadsTheTarget) {
  struct Case {
    const char* target;
    // Also holds the target the service is expected to get when the call is accepted.
    std::optional<Target> want;  // none: refused
    const char* error;           // the reason after the argument's name
  };
  // Both the tagged object form and the array form are accepted. Extra members such as "id" on
  // system are ignored. pid 4294967295 (the u32 maximum) is accepted and 4294967296 is refused.
  const Case cases[] = {
      {R"({"kind":"system"})", SystemTarget{}, ""},
      {R"({"kind":"system","id":"x"})", SystemTarget{}, ""},
      {R"({"kind":"app","pid":7})", AppTarget{7, {}}, ""},
      {R"({"pid":7,"kind":"app","pids":[7,9],"name":"x"})", AppTarget{7, {7, 9}}, ""},
      {R"({"kind":"app","pid":4294967295,"pids":[]})", AppTarget{4294967295u, {}}, ""},
      {R"({"kind":"device","id":"alsa_output.pci"})", DeviceTarget{"alsa_output.pci"}, ""},
      {R"(["device","sink-1"])", DeviceTarget{"sink-1"}, ""},
      {R"(["app",7,[7,8]])", AppTarget{7, {7, 8}}, ""},
      {R"(["app",7])", AppTarget{7, {}}, ""},
      {R"(["system"])", SystemTarget{}, ""},
      {R"({})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"System"})", std::nullopt,
       "unknown variant `System`, expected one of `system`, `app`, `device`"},
      {R"({"kind":1})", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"app"})", std::nullopt, "missing field `pid`"},
      {R"({"kind":"app","pid":7.5})", std::nullopt, "invalid type: floating point `7.5`, expected u32"},
      {R"({"kind":"app","pid":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"app","pid":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"app","pid":"7"})", std::nullopt, "invalid type: string \"7\", expected u32"},
      {R"({"kind":"app","pid":7,"pids":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"kind":"app","pid":7,"pids":[1,-2]})", std::nullopt, "invalid value: integer `-2`, expected u32"},
      {R"({"kind":"device"})", std::nullopt, "missing field `id`"},
      {R"({"kind":"device","id":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected internally tagged enum Target"},
      {R"("system")", std::nullopt, "invalid type: string \"system\", expected internally tagged enum Target"},
      {R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum Target"},
      {R"([])", std::nullopt, "missing field `kind`"},
      {R"(["system",1,2])", std::nullopt, "invalid length 2, expected 0 elements in sequence"},
      {R"(["app"])", std::nullopt, "invalid length 0, expected struct variant Target::App with 2 elements"},
      {R"(["app",1,[],3])", std::nullopt, "invalid length 3, expected 2 elements in sequence"},
      {R"(["device"])", std::nullopt, "invalid length 0, expected struct variant Target::Device with 1 element"},
      {R"(["device","a","b"])", std::nullopt, "invalid length 2, expected 1 element in sequence"},
  };
  // targets is cleared for each case, so a refused case can show that nothing reached the service.
  for (const auto& c : cases) {
    r.targets.clear();
    const json answer = call("start_listening", {{"target", json::parse(c.target)}, {"name", "x"}});
    if (c.want) {
      EXPECT_EQ(answer, ok(nullptr)) << c.target;
      EXPECT_EQ(r.targets, std::vector<Target>{*c.want}) << c.target;
    } else {
      EXPECT_EQ(answer, (json{{"err", arg_error("start_listening", "target") + ": " + c.error}})) << c.target;
      EXPECT_TRUE(r.targets.empty()) << c.target;
    }
  }
}

TEST_F(Commands, StartListeningAnswersTheRefusal) {
  // The service's failure text comes back verbatim as the command's error.
  r.begin_error = "Модель распознавания ещё не готова";
  EXPECT_EQ(call("start_listening", {{"target", {{"kind", "system"}}}, {"name", "x"}}),
            (json{{"err", "Модель распознавания ещё не готова"}}));
}

TEST_F(Commands, StopListeningWhileIdleStillEmitsAndUpdatesTheTray) {
  // Even with nothing running, stop_capture comes before update_tray_status, and a "listen" event
  // with on false is sent.
  EXPECT_EQ(call("stop_listening"), ok(nullptr));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"stop_capture", "update_tray_status"}));
  EXPECT_EQ(h.events_named("listen"), (std::vector<json>{json{{"on", false}}}));
}

TEST_F(Commands, SetLanguageAcceptsBothForms) {
  EXPECT_EQ(call("set_language", {{"lang", "en"}}), ok(nullptr));
  EXPECT_EQ(call("set_language", {{"lang", {{"ru", nullptr}}}}), ok(nullptr));
  // The plain string "en" and the object form {"ru": null} are both read as languages.
  EXPECT_EQ(r.languages, (std::vector<Lang>{Lang::En, Lang::Ru}));
}

TEST_F(Commands, ReportErrorKinds) {
  EXPECT_EQ(call("report_error", {{"kind", "overlay"}, {"message", "boom"}}, "overlay"), ok(nullptr));
  // The kind is cut to 20 code points and given a "ui-" prefix. 25 Latin letters keep "a" to "t",
  // and 24 Cyrillic letters keep "ошибкаошибкаошибкаош": 20 characters and 40 bytes, so the cut
  // counts characters, not bytes.
  EXPECT_EQ(call("report_error", {{"kind", "abcdefghijklmnopqrstuvwxy"}, {"message", "m"}}), ok(nullptr));
  EXPECT_EQ(call("report_error", {{"kind", ""}, {"message", ""}}), ok(nullptr));
  EXPECT_EQ(call("report_error", {{"kind", "ошибкаошибкаошибкаошибка"}, {"message", "m"}}), ok(nullptr));
  ASSERT_EQ(r.reports.size(), 4u);
  EXPECT_EQ(r.reports[0].first, "ui-overlay");
  EXPECT_EQ(r.reports[0].second, "boom");
  EXPECT_EQ(r.reports[1].first, "ui-abcdefghijklmnopqrst");
  EXPECT_EQ(r.reports[2].first, "ui-");
  EXPECT_EQ(r.reports[3].first, "ui-ошибкаошибкаошибкаош");
}

TEST_F(Commands, PassThroughBodies) {
  // invoke_text compares bytes, so the service's member order ("name" before "exe") reaches the
  // page.
  EXPECT_EQ(h.shell.invoke_text("main", "list_sources"), R"({"ok":[{"name":"x","exe":"x.exe"}]})");
  EXPECT_EQ(h.shell.invoke_text("main", "list_devices"), R"({"ok":[{"name":"y","id":"d"}]})");
  EXPECT_EQ(call("diag_report"), ok("report text"));
  EXPECT_EQ(call("download_models"), ok(nullptr));
  EXPECT_EQ(call("download_translation"), ok(nullptr));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"download_models", "download_translation"}));
}

TEST_F(Commands, SaveSettingsMergesAndTellsTheOverlayOnly) {
  // Only font is sent. The file gets it, and the rest of the settings stays.
  EXPECT_EQ(call("save_settings", {{"settings", {{"font", "Onest"}}}}), ok(nullptr));
  EXPECT_EQ(h.settings_file()["font"], "Onest");
  h.shell.run_pending();
  // One event, and it goes to the overlay. The main window gets no settings event.
  ASSERT_EQ(h.shell.events.size(), 1u);
  EXPECT_EQ(h.shell.events[0].label, "overlay");
  EXPECT_EQ(h.shell.events[0].event, "settings");
  // Any JSON value is read; a non-object changes nothing.
  EXPECT_EQ(call("save_settings", {{"settings", nullptr}}), ok(nullptr));
  EXPECT_EQ(h.settings_file()["font"], "Onest");
}

TEST_F(Commands, WindowCommands) {
  EXPECT_EQ(call("set_edit", {{"on", true}}, "overlay"), ok(nullptr));
  EXPECT_TRUE(h.app->auro().edit.load());
  EXPECT_EQ(call("set_overlay_visible", {{"visible", false}}), ok(nullptr));
  // Hiding the overlay does not leave edit mode.
  EXPECT_FALSE(h.shell.fake_window("overlay")->visible);
  EXPECT_TRUE(h.app->auro().edit.load());
  // The overlay is moved away first, so the expected place shows that reset_overlay moved it back.
  h.shell.move_window("overlay", {1, 1});
  EXPECT_EQ(call("reset_overlay"), ok(nullptr));
  EXPECT_EQ(h.shell.fake_window("overlay")->position, (shell::PhysicalPosition{422, 756}));
}

TEST_F(Commands, SetAutostartStoresTheSettingOnlyOnSuccess) {
  // Turning it off removes the entry and saves false.
  EXPECT_EQ(call("set_autostart", {{"on", false}}), ok(nullptr));
  EXPECT_FALSE(std::filesystem::exists(h.autostart_paths.entry));
  EXPECT_EQ(h.settings_file()["autostart"], false);
  // Off again when the entry is already gone: still fine.
  EXPECT_EQ(call("set_autostart", {{"on", false}}), ok(nullptr));

  h.run_value_error = "Permission denied (os error 13)";
  // The environment's error is answered as the command's error, and the setting stays false both
  // on disk and in memory.
  EXPECT_EQ(call("set_autostart", {{"on", true}}), (json{{"err", "Permission denied (os error 13)"}}));
  EXPECT_EQ(h.settings_file()["autostart"], false);
  EXPECT_EQ(h.settings()["autostart"], false);

  h.run_value_error.clear();
  // Once the error is cleared, the entry is written and true is saved.
  EXPECT_EQ(call("set_autostart", {{"on", true}}), ok(nullptr));
  EXPECT_TRUE(std::filesystem::exists(h.autostart_paths.entry));
  EXPECT_EQ(h.settings_file()["autostart"], true);
}

TEST_F(Commands, SendFeedbackAnswersTheTicketOrTheError) {
  // attach true makes the recorder return 42, which is answered as ok(42).
  EXPECT_EQ(call("send_feedback", {{"category", "bug"}, {"message", "m"}, {"contact", ""}, {"attach", true}}),
            ok(42));
  EXPECT_EQ(call("send_feedback", {{"category", "fail"}, {"message", "m"}, {"contact", ""}, {"attach", false}}),
            (json{{"err", "Сервер недоступен"}}));
}

TEST_F(Commands, DemoAnswersAtOnce) {
  EXPECT_EQ(call("demo"), ok(nullptr));
}

TEST_F(Commands, GetStateFieldsInOrder) {
  // Calls state_snapshot directly. The byte check below covers the command path.
  const auto snapshot = state_snapshot(*h.app);
  std::vector<std::string> keys;
  for (const auto& [k, v] : snapshot.items()) keys.push_back(k);
  // The order matters because the page receives these members as bytes in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "models_ready", "downloading", "engine_ready",
                                            "listening", "waiting", "edit", "windows_ok", "mt_ready",
                                            "mt_downloading", "autostart", "started_hidden", "tray_host"}));
  EXPECT_EQ(snapshot["settings"], h.settings());
  EXPECT_EQ(snapshot["models_ready"], false);
  EXPECT_EQ(snapshot["downloading"], false);
  EXPECT_EQ(snapshot["engine_ready"], false);
  EXPECT_EQ(snapshot["listening"], nullptr);
  EXPECT_EQ(snapshot["waiting"], nullptr);
  EXPECT_EQ(snapshot["edit"], false);
  EXPECT_EQ(snapshot["windows_ok"], true);
  EXPECT_EQ(snapshot["mt_ready"], false);
  EXPECT_EQ(snapshot["mt_downloading"], false);
  // A fresh harness is an installed first start, whose entry is written during setup, as
  // InstalledFirstStart shows.
  EXPECT_EQ(snapshot["autostart"], true);
  EXPECT_EQ(snapshot["started_hidden"], false);
  EXPECT_EQ(snapshot["tray_host"], true);

  // Through the command: the bytes the page receives keep that order.
  EXPECT_EQ(h.shell.invoke_text("overlay", "get_state"),
            R"({"ok":{"settings":)" + shell::wire_text(h.settings()) +
                R"(,"models_ready":false,"downloading":false,"engine_ready":false,"listening":null,)"
                R"("waiting":null,"edit":false,"windows_ok":true,"mt_ready":false,"mt_downloading":false,)"
                R"("autostart":true,"started_hidden":false,"tray_host":true}})");
}

TEST_F(Commands, GetStateFollowsTheState) {
  Auro& auro = h.app->auro();
  auro.downloading = true;
  auro.engine_ready = true;
  auro.mt_downloading = true;
  auro.edit = true;
  auro.waiting.set(Waiting{"discord", 3, "Discord"});
  auto s = state_snapshot(*h.app);
  EXPECT_EQ(s["downloading"], true);
  EXPECT_EQ(s["engine_ready"], true);
  EXPECT_EQ(s["mt_downloading"], true);
  EXPECT_EQ(s["edit"], true);
  // waiting shows the third member, the display name, not the program.
  EXPECT_EQ(s["waiting"], "Discord");
  EXPECT_EQ(s["listening"], nullptr);

  auro.waiting.set(std::nullopt);
  const json payload = {{"on", true}, {"name", "Discord"}, {"target", {{"kind", "system"}}}};
  // The payload stored in listening is shown as it is.
  auro.listening.set(payload);
  s = state_snapshot(*h.app);
  EXPECT_EQ(s["listening"], payload);
  EXPECT_EQ(s["waiting"], nullptr);

  // Unsaved moves already show.
  h.shell.move_window("overlay", {7, 8});
  EXPECT_EQ(state_snapshot(*h.app)["settings"]["overlay_rect"]["x"], 7);

  // Hidden to the tray is not a hidden start.
  h.shell.request_close("main");
  EXPECT_EQ(state_snapshot(*h.app)["started_hidden"], false);
  h.hidden = true;
  EXPECT_EQ(state_snapshot(*h.app)["started_hidden"], true);
}

TEST_F(Commands, GetStateTellsWhetherATrayHostShowsTheIcon) {
  // Going false, true, false shows the snapshot reads the shell's value each time.
  for (const bool host : {false, true, false}) {
    h.shell.tray_host = host;
    EXPECT_EQ(state_snapshot(*h.app)["tray_host"], host);
  }
}

// The switch shows what the session will do at sign-in, also for a copy run
// from its build tree, whose first start writes no entry by itself.
struct AutostartOnDiskCase {
  const char* name;
  bool build_tree;
  // A first start has no file, so setup writes one.
  const char* settings;  // the file before the start; nullptr: a first start
  // No value means set_autostart is not called.
  std::optional<bool> switched;  // the user's set_autostart
  bool want_entry;
  bool want_snapshot;
};

class AutostartOnDisk : public ::testing::TestWithParam<AutostartOnDiskCase> {};

TEST_P(AutostartOnDisk, TheSnapshotShowsTheEntry) {
  const auto& c = GetParam();
  AppHarness h;
  // A build tree that holds the program marks this copy as run from its build tree.
  if (c.build_tree) h.autostart_paths.build_tree = "/opt/Auro dir";
  if (c.settings) h.write_settings_file(c.settings);
  ASSERT_TRUE(h.start());
  if (c.switched) {
    ASSERT_EQ(h.shell.invoke("main", "set_autostart", {{"on", *c.switched}}), ok(nullptr));
  }
  EXPECT_EQ(std::filesystem::exists(h.autostart_paths.entry), c.want_entry);
  if (c.want_entry) {
    // The program path is quoted because it holds a space, and --hidden is added.
    EXPECT_NE(test::read_text(h.autostart_paths.entry).find("Exec=\"/opt/Auro dir/auro\" --hidden\n"),
              std::string::npos);
  }
  // The snapshot follows what is on disk.
  EXPECT_EQ(h.shell.invoke("main", "get_state")["ok"]["autostart"], c.want_snapshot);
}

// BuildTreeFirstStart writes no entry and shows false. SettingOnEntryGone shows false although the
// file says true, because the entry is missing.
INSTANTIATE_TEST_SUITE_P(
    Copies, AutostartOnDisk,
    ::testing::Values(
        AutostartOnDiskCase{"InstalledFirstStart", false, nullptr, std::nullopt, true, true},
        AutostartOnDiskCase{"BuildTreeFirstStart", true, nullptr, std::nullopt, false, false},
        AutostartOnDiskCase{"BuildTreeSwitchedOn", true, nullptr, true, true, true},
        AutostartOnDiskCase{"BuildTreeSwitchedOff", true, nullptr, false, false, false},
        // The setting says on, but nothing is on disk (deleted by hand).
        AutostartOnDiskCase{"SettingOnEntryGone", false, R"({"install_id":"x","autostart":true})", std::nullopt,
                            false, false},
        AutostartOnDiskCase{"SettingOffSwitchedOn", false, R"({"install_id":"x","autostart":false})", true, true,
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, GetStateWindowsBuildComesFromItsService) {
  AppHarness other;
  // Only this service changes. The fixture's harness is not used.
  other.services.windows_build_ok = [] { return false; };
  ASSERT_TRUE(other.start());
  EXPECT_EQ(state_snapshot(*other.app)["windows_ok"], false);
}

struct AutostartCase {
  const char* settings;
  bool expected;
};

class AutostartField : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(AutostartField, BooleanOrTrue) {
  // Only a JSON boolean false gives false. A missing field, "no", 0, an array and null all give
  // true.
  EXPECT_EQ(autostart_setting(json::parse(GetParam().settings)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, AutostartField,
                         ::testing::Values(AutostartCase{"{}", true}, AutostartCase{R"({"autostart": "no"})", true},
                                           AutostartCase{R"({"autostart": false})", false},
                                           AutostartCase{R"({"autostart": true})", true},
                                           AutostartCase{R"({"autostart": 0})", true},
                                           AutostartCase{"[]", true}, AutostartCase{"null", true}));

}  // namespace
}  // namespace auro
