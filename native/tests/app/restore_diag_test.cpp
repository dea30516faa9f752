/*
 * Exercises resume_last_source and diag_report against a Rig of fake audio, process and settings
 * services. resume_last_source turns the stored last_source setting into a started listen, a
 * waiting entry or nothing, and sets a once-per-run flag either way. diag_report renders a text
 * report from app state, the DiagSources callbacks and the captured log, and the Diag test reads
 * the logged listen line back from the report's log section.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/diag.h"
#include "app/restore.h"
#include "audio/log_capture.h"
#include "listening_rig.h"

namespace auro {
namespace {

using nlohmann::json;
using test::Rig;

// One row per stored shape; a nullopt last_source means the key is never written.
struct RestoreCase {
  const char* name;
  std::optional<json> last_source;
  // What follows: the started payload, the awaited name, or nothing.
  std::optional<json> listening;
  std::optional<std::string> waiting;
};

// Each case gets a fresh Rig with one active default device "s" and one live process 20. In the
// running-program case, the stored pid 1 and old name give way to the live pid 20 and its name. A
// stored exe is dropped for system targets, and a missing device, an app target without exe, or a
// non-object value start nothing.
TEST(Restore, EachLastSourceShape) {
  const RestoreCase cases[] = {
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"system, exe ignored",
       json{{"name", "Все"}, {"exe", "x.exe"}, {"target", {{"kind", "system"}}}},
       json{{"on", true}, {"name", "Все"}, {"target", {{"kind", "system"}}}}, std::nullopt},
      {"device present", json{{"name", "Колонки"}, {"exe", nullptr}, {"target", {{"kind", "device"}, {"id", "s"}}}},
       json{{"on", true}, {"name", "Колонки"}, {"target", {{"kind", "device"}, {"id", "s"}}}}, std::nullopt},
      {"device unplugged", json{{"name", "Old"}, {"target", {{"kind", "device"}, {"id", "gone"}}}},
       std::nullopt, std::nullopt},
      {"program running, current ids and name",
       json{{"name", "Old name"}, {"exe", "DiscordCanary"}, {"target", {{"kind", "app"}, {"pid", 1}, {"pids", {1}}}}},
       json{{"on", true}, {"name", "Discord"}, {"target", {{"kind", "app"}, {"pid", 20}, {"pids", {20}}}}},
       std::nullopt},
      {"program not running", json{{"name", "Zoom"}, {"exe", "zoom"}, {"target", {{"kind", "app"}}}},
       std::nullopt, std::string("Zoom")},
      {"unknown kind with exe", json{{"name", "T"}, {"exe", "tool.exe"}, {"target", {{"kind", "window"}}}},
       std::nullopt, std::string("T")},
      {"app without exe", json{{"name", "T"}, {"target", {{"kind", "app"}, {"pid", 3}}}}, std::nullopt,
       std::nullopt},
      {"not an object", json("system"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Rig r;
    // Only "s" is present, so the case asking for device "gone" finds nothing and neither listens
    // nor waits.
    r.audio->set_endpoints({{Endpoint{"s", "Speakers", EndpointState::Active}}, std::string("s")});
    r.audio->set_device("s", "Speakers", test::mono16k());
    r.audio->set_process(20, test::mono16k());
    r.procs->set({{20, 1u, "Discord"}});
    r.procs->set_alive({20});
    // The "none" case leaves settings without last_source at all.
    if (c.last_source) r.auro.settings.update([&](json& s) { s["last_source"] = *c.last_source; });
    resume_last_source(r.app);
    // The flag is set after every call, even when nothing was resumed.
    EXPECT_TRUE(r.auro.last_source_resumed.load());
    EXPECT_EQ(r.auro.listening.get(), c.listening);
    auto w = r.auro.waiting.get();
    // Only the awaited name is compared, not the rest of the waiting entry.
    EXPECT_EQ(w ? std::optional<std::string>(w->name) : std::nullopt, c.waiting);
    // The tray tooltip changes to the waiting text with the program's stored name appended.
    if (c.waiting) {
      EXPECT_EQ(r.tooltip(), "Auro: жду, когда запустится " + *c.waiting);
    }
    // With neither outcome, no listen event may be emitted either.
    if (!c.listening && !c.waiting) {
      EXPECT_TRUE(r.events.listen().empty());
    }
  }
}

// Listening is started by hand before the resume, so the stored system source must not replace it.
// After capture stops, a second resume still starts nothing because the first call already set the
// flag.
TEST(Restore, OncePerRunAndNeverOverListening) {
  test::LogCapture log;
  Rig r;
  r.audio->set_endpoints({{Endpoint{"s", "S", EndpointState::Active}}, std::nullopt});
  r.audio->set_device("s", "S", test::mono16k());
  r.auro.settings.update([](json& s) {
    s["last_source"] = json{{"name", "All"}, {"target", {{"kind", "system"}}}};
  });
  ASSERT_TRUE(begin_listening(r.app, DeviceTarget{"s"}, "S", std::nullopt));
  resume_last_source(r.app);
  EXPECT_EQ((*r.auro.listening.get())["name"], "S");  // left alone, flag used up
  stop_capture(*r.app);
  resume_last_source(r.app);
  EXPECT_FALSE(r.auro.listening.get().has_value());
}

// Renders the report twice: first on an empty Rig, pinning the whole text, then after devices,
// programs, a system listen and an English language setting, checking single lines.
TEST(Diag, LinesAndEdgeCases) {
  test::LogCapture log;
  Rig r;
  // The model-ready callback answers true only for Ru and the phrase counter is fixed at 3, so the
  // language line shows which language was asked about.
  DiagSources src{"0.1.16", "Debian GNU/Linux 12 (bookworm)",
                  [](Lang l) { return l == Lang::Ru; }, [] { return std::uint64_t{3}; }};
  // Nothing listened to, no devices, no programs, empty log.
  EXPECT_EQ(diag_report(*r.app, src),
            "Auro 0.1.16\nLinux: Debian GNU/Linux 12 (bookworm)\n"
            "Language: Ru, model ready: true, engine loaded: false\nListening: no\n"
            "Waiting for: -\nPhrases recognized this run: 3\nOutput devices: \n"
            "Programs with audio: \n\n--- log ---\n");

  r.audio->set_endpoints({{Endpoint{"s", "Speakers", EndpointState::Active},
                           Endpoint{"h", "Headset", EndpointState::Active}},
                          std::string("s")});
  r.audio->set_device("s", "Speakers", test::mono16k());
  r.audio->set_device("h", "Headset", test::mono16k());
  r.procs->set({{10, 1u, "discord.exe"}, {11, 1u, "steam.exe"}});
  r.audio->set_sessions({{10, 0.5f}});
  // Starting the listen also logs the listen line that later appears as the first line under the
  // log heading.
  ASSERT_TRUE(begin_listening(r.app, SystemTarget{}, "Все устройства сразу", std::nullopt));
  r.auro.settings.update([](json& s) { s["lang"] = "en"; });
  r.auro.engine_ready = true;
  auto report = diag_report(*r.app, src);
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[2], "Language: En, model ready: false, engine loaded: true");
  EXPECT_EQ(lines[3],
            R"(Listening: {"name":"Все устройства сразу","on":true,"target":{"kind":"system"}})");
  EXPECT_EQ(lines[6], "Output devices: Speakers (Active, default); Headset (Active)");
  EXPECT_EQ(lines[7], "Programs with audio: Discord [discord.exe, playing]; Steam [steam.exe]");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "--- log ---");
  // Skips the first two space-separated fields of the log line and compares only the message after
  // them.
  EXPECT_EQ(lines[10].substr(lines[10].find(' ', lines[10].find(' ') + 1) + 1),
            "listen: Все устройства сразу (System, exe None)");
  // The report ends with the last log line and no trailing newline.
  EXPECT_NE(report.back(), '\n');

  stop_capture(*r.app);
  // After capture stops and a program is awaited, the report shows the awaited name and no
  // listening.
  wait_for_source(r.app, "zoom", "Zoom");
  report = diag_report(*r.app, src);
  EXPECT_NE(report.find("\nWaiting for: Zoom\n"), std::string::npos);
  EXPECT_NE(report.find("\nListening: no\n"), std::string::npos);
}

}  // namespace
}  // namespace auro
