// The real program's services on the fake shell: every module connected,
// exercised only where it needs no sound server, model or network.
#include "app/connected_services.h"

#include <gtest/gtest.h>

#include "app/listening.h"
#include "app_harness.h"
#include "util/thread.h"

namespace auro {
namespace {

using nlohmann::json;

class ConnectedServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // No report may leave this machine from a test.
    h.write_settings_file(R"({"send_errors": false, "lang": "ru"})");
    h.services = connected_services();
    ASSERT_TRUE(h.start());
  }
  json call(const std::string& cmd, json args = json::object()) {
    json answer = h.shell.invoke("main", cmd, std::move(args));
    h.shell.run_pending();
    return answer;
  }

  test::AppHarness h;
};

TEST_F(ConnectedServices, EveryServiceIsSet) {
  const Services& s = h.app->services;
  EXPECT_TRUE(s.init_reports && s.send_error_report && s.start_engine && s.switch_language && s.stop_capture &&
              s.begin_listening && s.update_tray_status && s.list_sources && s.list_devices &&
              s.download_models && s.download_translation && s.send_feedback && s.diag_report &&
              s.windows_build_ok);
}

TEST_F(ConnectedServices, LanguageSwitchGoesThroughTheEngineLifecycle) {
  // No models on disk: the engine did not start, and the switch says so.
  EXPECT_EQ(call("set_language", {{"lang", "en"}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(h.events_named("listen"), (std::vector<json>{{{"on", false}}}));
  EXPECT_EQ(h.events_named("language"), (std::vector<json>{"en"}));
  EXPECT_EQ(h.events_named("models"), (std::vector<json>{{{"stage", "missing"}}}));
  EXPECT_EQ(h.settings_file().value("lang", ""), "en");
  EXPECT_FALSE(h.app->auro().engine_tx.get().has_value());
}

TEST_F(ConnectedServices, LanguageSwitchStopsListeningInTheTooltip) {
  h.app->auro().listening.set(json{{"on", true}, {"name", "Discord"}});
  h.app->services.update_tray_status(*h.app);
  h.shell.run_pending();
  ASSERT_EQ(h.shell.tray_tooltip, "Auro: слушаю Discord");
  EXPECT_EQ(call("set_language", {{"lang", "en"}}), (json{{"ok", nullptr}}));
  EXPECT_FALSE(h.app->auro().listening.get().has_value());
  EXPECT_EQ(h.shell.tray_tooltip, "Auro: не слушаю");
}

TEST_F(ConnectedServices, ListeningIsRefusedWithoutAnEngine) {
  const json target = {{"kind", "system"}};
  EXPECT_EQ(call("start_listening", {{"target", target}, {"name", "Все устройства сразу"}}),
            (json{{"err", kEngineNotReady}}));
  EXPECT_FALSE(h.app->auro().listening.get().has_value());
  const json bad = call("start_listening", {{"target", {{"kind", "nonsense"}}}, {"name", "x"}});
  ASSERT_TRUE(bad.contains("err"));
  EXPECT_NE(bad["err"].get<std::string>().find("target"), std::string::npos) << bad;
}

TEST_F(ConnectedServices, StopListeningClearsTheWaitAndSetsTheTooltip) {
  h.app->auro().waiting.set(Waiting{"game", 1, "Game"});
  EXPECT_EQ(call("stop_listening"), (json{{"ok", nullptr}}));
  EXPECT_FALSE(h.app->auro().waiting.get().has_value());
  EXPECT_EQ(h.events_named("listen"), (std::vector<json>{{{"on", false}}}));
  EXPECT_EQ(h.shell.tray_tooltip, "Auro: не слушаю");
}

// The handles hold one application's state; a second one must not be
// handed the first one's.
TEST_F(ConnectedServices, ServeOneApplicationOnly) {
  test::AppHarness other;
  other.write_settings_file(R"({"send_errors": false})");
  other.services = h.app->services;
  EXPECT_THROW((void)other.start(), Panic);
}

}  // namespace
}  // namespace auro
