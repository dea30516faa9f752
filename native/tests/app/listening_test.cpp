/*
 * Tests listening control in the application: begin_listening, stop_capture, wait_for_source, the
 * tray text and the list commands, run against a Rig with a scripted sound system, fast clock and
 * recording engine. Most tests call the functions directly and read the results back from the Auro
 * slots (listening, waiting, capture, session, settings), from the recorded events, tooltips and
 * error reports, and from LogCapture's lines. The ListeningCommands fixture sends page commands
 * through the harness's command table into the rig's app instead. Capture and watcher threads work
 * asynchronously, so later state is polled with Rig::eventually.
 */
#include "app/listening.h"

#include <gtest/gtest.h>

#include "test_support/files.h"

#include <fstream>
#include <sstream>

#include "app_harness.h"
#include "audio/log_capture.h"
#include "listening_rig.h"

namespace auro {
namespace {

using nlohmann::json;
using test::Rig;

using test::slurp;

// The refusal comes after the log line but before any visible change. The session counter stays 0,
// no listen event is sent, last_source is not written and no capture record is made.
TEST(Listening, RefusedWithoutEngineChangesNothing) {
  test::LogCapture log;
  Rig r;
  // With engine_on false, the rig's engine hook returns nullopt, which is the no-engine case
  // begin_listening checks.
  r.engine_on = false;
  auto st = begin_listening(r.app, SystemTarget{}, "Все устройства сразу", std::nullopt);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), kEngineNotReady);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"listen: Все устройства сразу (System, exe None)"}));
  EXPECT_TRUE(r.events.listen().empty());
  EXPECT_FALSE(r.auro.settings.copy().contains("last_source"));
  EXPECT_FALSE(r.capturing());
  EXPECT_EQ(r.auro.session.load(), 0u);
}

// The page's start_listening and stop_listening commands through the
// command table, wired to the rig's listening control as the running program
// wires them; every event goes to the shell, as in the program.
class ListeningCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The App& the command table passes in is ignored. Each service acts on the rig's own
    // ListeningApp, so the rig's Auro slots and fake audio are what the commands change.
    h.services.begin_listening = [this](App&, const Target& target, const std::string& name,
                                        const std::optional<std::string>& exe) {
      return begin_listening(r.app, target, name, exe);
    };
    h.services.stop_capture = [this](App&) { stop_capture(*r.app); };
    h.services.update_tray_status = [this](App&) { update_tray_status(*r.app); };
    // The services are replaced before start(), so the started harness uses the rig's hooks.
    ASSERT_TRUE(h.start());
  }
  json call(const std::string& cmd, json args = json::object()) {
    return h.shell.invoke("main", cmd, std::move(args));
  }

  test::LogCapture log;
  test::AppHarness h;
  // Members are built in declaration order, so h exists before r takes &h.shell as its event sink.
  // They are destroyed in reverse, so the rig's destructor stops capture while the shell still
  // exists.
  Rig r{&h.shell};
};

TEST_F(ListeningCommands, StartAndStopAllDevices) {
  // One active endpoint "s" that is also the default, so the system target has a device with a
  // scripted 16 kHz mono format to open.
  r.audio->set_endpoints({{Endpoint{"s", "Speakers", EndpointState::Active}}, std::string("s")});
  r.audio->set_device("s", "Speakers", test::mono16k());
  ASSERT_EQ(call("start_listening", {{"target", {{"kind", "system"}}}, {"name", "Все устройства сразу"}}),
            (json{{"ok", nullptr}}));
  const json started = {{"on", true}, {"name", "Все устройства сразу"}, {"target", {{"kind", "system"}}}};
  EXPECT_EQ(r.auro.listening.get(), started);
  EXPECT_EQ(h.events_named("listen"), (std::vector<json>{started}));
  EXPECT_EQ(r.auro.settings.copy()["last_source"],
            (json{{"exe", nullptr}, {"name", "Все устройства сразу"}, {"target", {{"kind", "system"}}}}));
  EXPECT_NE(slurp(r.dir.path() / "settings.json").find("last_source"), std::string::npos);
  EXPECT_EQ(r.tooltip(), "Auro: слушаю Все устройства сразу");
  EXPECT_TRUE(r.capturing());
  EXPECT_EQ(r.resets, 2);  // once for the stop, once after the new capture

  // The packet reaches the engine on the capture thread, so the test polls until the rig's samples
  // count reaches the 160 floats pushed.
  r.audio->push_packet("s", std::vector<float>(160, 0.1f));
  EXPECT_TRUE(r.eventually([&] {
    std::lock_guard l(r.mu);
    return r.samples == 160;
  }));

  ASSERT_EQ(call("stop_listening"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(r.capturing());
  EXPECT_FALSE(r.auro.listening.get().has_value());
  EXPECT_EQ(h.events_named("listen").back(), (json{{"on", false}}));
  EXPECT_EQ(r.tooltip(), "Auro: не слушаю");
  auto lines = log.lines();
  EXPECT_EQ(lines.back(), "capture stop");
  // A stop while nothing runs still tells the pages.
  ASSERT_EQ(call("stop_listening"), (json{{"ok", nullptr}}));
  // Three listen events: the start, the first stop and the stop sent while nothing was running.
  EXPECT_EQ(h.events_named("listen").size(), 3u);
}

TEST(Listening, LogLineNamesTheExecutable) {
  test::LogCapture log;
  Rig r;
  r.engine_on = false;
  (void)begin_listening(r.app, AppTarget{7, {7}}, "Discord", std::string("discord.exe"));
  (void)begin_listening(r.app, DeviceTarget{"a\"b"}, "X", std::string("we\\ird\".exe"));
  // In the log, string fields are quoted, with quotes escaped as \" and backslashes as \\. So the
  // id a"b is logged as "a\"b".
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "listen: Discord (App { pid: 7, pids: [7] }, exe Some(\"discord.exe\"))",
                "listen: X (Device { id: \"a\\\"b\" }, exe Some(\"we\\\\ird\\\".exe\"))"}));
}

// Each begin_listening takes a new session number, even for the same device. After two starts both
// the counter and the capture record hold 2, and the first capture's stream was stopped exactly
// once.
TEST(Listening, RestartingTheSameSourceGetsANewSession) {
  test::LogCapture log;
  Rig r;
  r.audio->set_device("d", "D", test::mono16k());
  ASSERT_TRUE(begin_listening(r.app, DeviceTarget{"d"}, "D", std::nullopt));
  ASSERT_TRUE(begin_listening(r.app, DeviceTarget{"d"}, "D", std::nullopt));
  EXPECT_EQ(r.auro.session.load(), 2u);
  EXPECT_EQ(r.auro.capture.with([](auto& c) { return c->session; }), 2u);
  EXPECT_EQ(r.events.listen().size(), 2u);
  EXPECT_EQ(r.audio->stops(), 1);  // the first capture was stopped
}

// Eight threads race to start the same device. The test checks that each stream that was opened
// (eight offers) is stopped again by the end, whichever capture won.
TEST(Listening, OverlappingStartsLeaveOneCaptureThatStops) {
  test::LogCapture log;
  Rig r;
  r.audio->set_device("d", "D", FakeSourceScript{});  // accepts the first format
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] { (void)begin_listening(r.app, DeviceTarget{"d"}, "D", std::nullopt); });
  for (auto& t : callers) t.join();
  stop_capture(*r.app);
  // Every capture that opened a stream has stopped it again.
  EXPECT_EQ(r.audio->offered("dev:d").size(), 8u);
  EXPECT_EQ(r.audio->stops(), 8);
}

TEST(Listening, ProgramExitWithExecutableWaitsAndResumes) {
  test::LogCapture log;
  Rig r;
  r.procs->set({{7, 1u, "Discord"}});
  r.procs->set_alive({7});
  r.audio->set_process(7, test::mono16k());
  ASSERT_TRUE(begin_listening(r.app, AppTarget{7, {7}}, "Discord", std::string("Discord")));
  // Emptying both the process table and the alive set is how the fake shows the program exiting.
  r.procs->set({});
  r.procs->set_alive({});
  // The capture thread's last step of the hand-over is the tooltip.
  ASSERT_TRUE(r.eventually([&] { return r.tooltip() == "Auro: жду, когда запустится Discord"; }));
  EXPECT_TRUE(r.auro.waiting.get().has_value());
  EXPECT_FALSE(r.capturing());
  EXPECT_FALSE(r.auro.listening.get().has_value());
  // Because an exe was given, the stop event names the program being awaited instead of giving a
  // reason.
  EXPECT_EQ(r.events.listen().back(), (json{{"on", false}, {"waiting", "Discord"}}));
  EXPECT_EQ(r.tooltip(), "Auro: жду, когда запустится Discord");

  // It starts again (another build of it): the watcher resumes listening.
  r.audio->set_process(9, test::mono16k());
  // A process named DiscordPTB with a new pid is accepted for the awaited exe "Discord", and the
  // resumed target carries pid 9.
  r.procs->set({{9, 1u, "DiscordPTB"}});
  r.procs->set_alive({9});
  // The resumed start's last step is the tooltip, after the settings.
  ASSERT_TRUE(r.eventually([&] { return r.tooltip().starts_with("Auro: слушаю"); }));
  ASSERT_TRUE(r.auro.listening.get().has_value());
  EXPECT_EQ((*r.auro.listening.get())["target"], (json{{"kind", "app"}, {"pid", 9}, {"pids", {9}}}));
  EXPECT_FALSE(r.auro.waiting.get().has_value());
  // The stored last_source keeps the exe that was asked for, not the name of the process that was
  // found.
  EXPECT_EQ(r.auro.settings.copy()["last_source"]["exe"], "Discord");
}

TEST(Listening, ProgramExitWithoutExecutableAndCaptureErrors) {
  test::LogCapture log;
  Rig r;
  r.procs->set_alive({7});
  r.audio->set_process(7, test::mono16k());
  // No exe is given, so when the program exits listening ends with a reason and no wait is set up.
  ASSERT_TRUE(begin_listening(r.app, AppTarget{7, {}}, "Game", std::nullopt));
  r.procs->set_alive({});
  ASSERT_TRUE(r.eventually([&] { return !r.capturing(); }));
  ASSERT_TRUE(r.eventually([&] { return r.events.listen().size() == 2; }));
  EXPECT_EQ(r.events.listen().back(), (json{{"on", false}, {"reason", "Программа закрылась"}}));
  EXPECT_FALSE(r.auro.waiting.get().has_value());

  // "gone" has no scripted device, yet the start still returns success. The failure arrives later
  // as the fourth listen event, with the device error text in its reason.
  ASSERT_TRUE(begin_listening(r.app, DeviceTarget{"gone"}, "Gone", std::nullopt));
  ASSERT_TRUE(r.eventually([&] { return r.events.listen().size() == 4; }));
  EXPECT_EQ(r.events.listen().back(),
            (json{{"on", false}, {"reason", "Звук не захватывается: no such device"}}));
  EXPECT_FALSE(r.auro.listening.get().has_value());
  std::lock_guard l(r.mu);
  // Only the device failure is reported. The program closing in the first half of the test added
  // no report.
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0], (std::pair<std::string, std::string>{
                              "capture", "Device { id: \"gone\" }: no such device"}));
}

// The speech model failed to load after listening began: the engine's channel
// is gone, the capture ends, and the pages and the tray stop saying listening.
TEST(Listening, CaptureEndingWithTheEngineTellsThePagesAndTheTray) {
  test::LogCapture log;
  Rig r;
  r.audio->set_device("d", "D", test::mono16k());
  ASSERT_TRUE(begin_listening(r.app, DeviceTarget{"d"}, "D", std::nullopt));
  EXPECT_EQ(r.tooltip(), "Auro: слушаю D");
  {
    std::lock_guard l(r.mu);
    // From now on the rig's samples hook returns false, as an engine channel does after its model
    // load failed. The next packet then ends the capture.
    r.engine_gone = true;
  }
  r.audio->push_packet("d", std::vector<float>(160, 0.1f));
  ASSERT_TRUE(r.eventually([&] { return !r.capturing(); }));
  ASSERT_TRUE(r.eventually([&] { return r.events.listen().size() == 2; }));
  EXPECT_EQ(r.events.listen().back(), (json{{"on", false}}));
  EXPECT_FALSE(r.auro.listening.get().has_value());
  EXPECT_TRUE(r.eventually([&] { return r.tooltip() == "Auro: не слушаю"; })) << r.tooltip();
  std::lock_guard l(r.mu);
  // Losing the engine ends listening without a reason in the event and without an error report.
  EXPECT_TRUE(r.reports.empty());
}

// The second wait replaces the first, and its session 2 shows that waits take numbers from the
// same session counter as starts. The old watcher ends at its next check, so the count falls to 1.
TEST(Listening, NewWaitReplacesOldAndStartCancelsWait) {
  test::LogCapture log;
  Rig r;
  wait_for_source(r.app, "a.exe", "A");
  wait_for_source(r.app, "b.exe", "B");
  EXPECT_EQ(r.auro.waiting.get()->name, "B");
  EXPECT_EQ(r.auro.waiting.get()->session, 2u);
  EXPECT_TRUE(r.eventually([&] { return r.app->watchers.load() == 1; }));
  r.audio->set_device("d", "D", test::mono16k());
  // Starting to listen cancels the pending wait, and the remaining watcher then exits, bringing
  // the count to 0.
  ASSERT_TRUE(begin_listening(r.app, DeviceTarget{"d"}, "D", std::nullopt));
  EXPECT_FALSE(r.auro.waiting.get().has_value());
  EXPECT_EQ(r.tooltip(), "Auro: слушаю D");
  EXPECT_TRUE(r.eventually([&] { return r.app->watchers.load() == 0; }));
}

// Bad arguments are rejected before any capture starts: a numeric exe, and the capitalised variant
// "System", which gets the exact serde-style error text. A null exe is accepted and stored as
// null.
TEST_F(ListeningCommands, StartArgumentsAreReadBeforeAnythingStarts) {
  const json exe_refused =
      call("start_listening", {{"target", {{"kind", "system"}}}, {"name", "X"}, {"exe", 5}});
  ASSERT_TRUE(exe_refused.contains("err")) << exe_refused;
  EXPECT_FALSE(r.capturing());
  EXPECT_EQ(call("start_listening", {{"target", {{"kind", "System"}}}, {"name", "X"}}),
            (json{{"err", "invalid args `target` for command `start_listening`: "
                          "unknown variant `System`, expected one of `system`, `app`, `device`"}}));
  EXPECT_FALSE(r.capturing());
  // Here the endpoint list has no default, and a system start still succeeds.
  r.audio->set_endpoints({{Endpoint{"s", "S", EndpointState::Active}}, std::nullopt});
  r.audio->set_device("s", "S", test::mono16k());
  ASSERT_EQ(call("start_listening", {{"target", {{"kind", "system"}}}, {"name", "X"}, {"exe", nullptr}}),
            (json{{"ok", nullptr}}));
  EXPECT_TRUE(r.auro.settings.copy()["last_source"]["exe"].is_null());
}

TEST(Listening, TooltipText) {
  Rig r;
  EXPECT_EQ(tray_status_text(r.auro), "Auro: не слушаю");
  r.auro.waiting.set(Waiting{"zoom", 1, "Zoom"});
  EXPECT_EQ(tray_status_text(r.auro), "Auro: жду, когда запустится Zoom");
  r.auro.listening.set(json{{"on", true}, {"name", 5}});
  // A name that is not a string shows as empty text after "слушаю".
  EXPECT_EQ(tray_status_text(r.auro), "Auro: слушаю ");
  r.auro.listening.set(json{{"on", true}, {"name", "Discord"}});
  EXPECT_EQ(tray_status_text(r.auro), "Auro: слушаю Discord");
  // Both slots are cleared again before the rig is destroyed.
  r.auro.waiting.set(std::nullopt);
  r.auro.listening.set(std::nullopt);
}

TEST(Listening, ListCommands) {
  Rig r;
  r.audio->set_endpoints({{Endpoint{"s", "Speakers", EndpointState::Active}}, std::string("s")});
  r.procs->set({{5, 1u, "mumble"}});
  // The device is marked as the default because its id matches the endpoint list's default "s".
  // The source entry shown turns exe "mumble" into the name "Mumble" with voice true and playing
  // false.
  EXPECT_EQ(list_devices_command(*r.app).dump(), R"([{"id":"s","name":"Speakers","default":true}])");
  EXPECT_EQ(list_sources_command(*r.app).dump(),
            R"([{"pid":5,"pids":[5],"exe":"mumble","name":"Mumble","voice":true,"playing":false}])");
}

}  // namespace
}  // namespace auro
