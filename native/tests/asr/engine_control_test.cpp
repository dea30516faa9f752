// The engine lifecycle with real threads and channels, and fake models.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

#include "app/engine_control.h"
#include "test_support/eventually.h"
#include "test_support/recording_sink.h"
#include "test_support/temp_dir.h"
#include "util/gate.h"

namespace fs = std::filesystem;

namespace auro {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class QuietDetector : public SpeechDetector {
 public:
  void accept(std::span<const float>) override {}
  bool detected() override { return false; }
  std::optional<std::vector<float>> take_segment() override { return std::nullopt; }
  void reset() override {}
};

class SilentRecognizer : public SpeechRecognizer {
 public:
  std::string recognize(std::span<const float>) override { return {}; }
};

// How the fake loader answers for a language's model folder.
struct LoadPlan {
  std::shared_ptr<Gate> gate;        // waits here first when set
  std::optional<std::string> error;  // fails with this
};

// Engine threads are detached and may outlive a test by a pass of their loop
// (as in the application, where what they use lives for the whole run), so
// everything they touch is allocated once per test and never freed.
struct World {
  test::RecordingSink sink;
  std::mutex mu;
  LoadPlan ru, en;
  int loads = 0;
  std::vector<std::pair<std::string, std::string>> reports;
  std::atomic<int> restores{0};
  std::atomic<int> stops{0};
  std::atomic<int> tagger_loads{0};
  std::atomic<int> downloads{0};
  std::unique_ptr<Auro> auro;
  std::unique_ptr<EngineEnv> env;
};

class EngineControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    models_ = dir_.path() / "models";
    World* wp = &w;
    w.auro = std::make_unique<Auro>(dir_.path() / "settings.json", models_, json{{"lang", "ru"}});
    w.env = std::make_unique<EngineEnv>(EngineEnv{*w.auro, w.sink, {}});
    w.env->hooks.load_recognizer = [wp](const SpeechModelPaths& p) -> Result<LoadedRecognizer> {
      LoadPlan plan;
      {
        std::lock_guard lock(wp->mu);
        plan = std::holds_alternative<Ctc>(p.files) ? wp->en : wp->ru;
        ++wp->loads;
      }
      if (plan.gate) plan.gate->wait();
      if (plan.error) return fail(*plan.error);
      return LoadedRecognizer{std::make_unique<QuietDetector>(), std::make_unique<SilentRecognizer>()};
    };
    w.env->hooks.load_tagger = [wp](const fs::path&) {
      ++wp->tagger_loads;
      return std::optional<TaggerState>();
    };
    w.env->hooks.send_error_report = [wp](std::string_view kind, const std::string& message) {
      std::lock_guard lock(wp->mu);
      wp->reports.emplace_back(std::string(kind), message);
    };
    w.env->hooks.resume_last_source = [wp] { ++wp->restores; };
    w.env->hooks.stop_capture = [wp] { ++wp->stops; };
  }

  void TearDown() override {
    // Let every engine end: open all gates and drop the sender.
    for (auto* plan : {&w.ru, &w.en}) {
      if (plan->gate) plan->gate->open();
    }
    w.auro->engine_tx.set(std::nullopt);
  }

  void add_models(Lang lang) {
    fs::create_directories(models_);
    std::ofstream(models_ / kVadFile).put('x');
    ModelFolder m = speech_model(lang);
    fs::create_directories(models_ / m.folder);
    for (std::string_view f : m.files) std::ofstream(models_ / m.folder / f).put('x');
  }

  void add_tagger() {
    ModelFolder t = tagger_model();
    fs::create_directories(models_ / t.folder);
    for (std::string_view f : t.files) std::ofstream(models_ / t.folder / f).put('x');
  }

  bool has_sender() {
    return w.auro->engine_tx.with([](const std::optional<Auro::EngineSender>& s) { return s.has_value(); });
  }

  // A running engine sends "level" on its own clock, so one can slip in
  // between any two steps; the lifecycle's events are the ones that count.
  std::vector<std::string> names() {
    std::vector<std::string> out = w.sink.names();
    std::erase(out, "level");
    return out;
  }

  test::TempDir dir_;
  fs::path models_;
  World& w = new_world();

 private:
  // Kept in a list that is never freed, so the leak checker sees them as kept
  // on purpose rather than lost.
  static World& new_world() {
    static auto* worlds = new std::deque<World>;
    return worlds->emplace_back();
  }
};

TEST_F(EngineControlTest, StartWithModelsLoadsAndBecomesReady) {
  add_models(Lang::Ru);
  add_tagger();
  start_engine(*w.env);
  EXPECT_TRUE(has_sender());
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  EXPECT_TRUE(w.auro->engine_ready.load());
  EXPECT_EQ(w.sink.payloads("models"), (std::vector<json>{{{"stage", "loading"}}, {{"stage", "done"}}}));
  ASSERT_TRUE(w.sink.wait_until([&](auto&) { return w.restores.load() == 1; }));
}

TEST_F(EngineControlTest, StartWithoutModelsDoesNothing) {
  start_engine(*w.env);
  EXPECT_FALSE(has_sender());
  EXPECT_TRUE(w.sink.all().empty());
}

TEST_F(EngineControlTest, SecondStartWhileASenderExistsDoesNothing) {
  add_models(Lang::Ru);
  add_tagger();
  start_engine(*w.env);
  start_engine(*w.env);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  EXPECT_EQ(w.sink.payloads("models").size(), 2u);
  EXPECT_EQ(w.loads, 1);
}

TEST_F(EngineControlTest, SwitchToALanguageWithModels) {
  add_models(Lang::Ru);
  add_models(Lang::En);
  add_tagger();
  start_engine(*w.env);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  w.sink.clear();
  w.en.gate = std::make_shared<Gate>();
  switch_language(*w.env, Lang::En);
  EXPECT_EQ(names(), (std::vector<std::string>{"listen", "language", "models"}));
  EXPECT_EQ(w.sink.payloads("listen")[0], (json{{"on", false}}));
  EXPECT_EQ(w.sink.payloads("language")[0], "en");
  EXPECT_EQ(w.sink.payloads("models")[0], (json{{"stage", "loading"}}));
  EXPECT_FALSE(w.auro->engine_ready.load());  // the new engine is still loading
  EXPECT_EQ(w.stops.load(), 1);
  w.en.gate->open();
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  EXPECT_TRUE(w.auro->engine_ready.load());
  EXPECT_EQ(current_lang(*w.auro), Lang::En);
  EXPECT_EQ(load_settings(dir_.path() / "settings.json").value("lang", ""), "en");
}

TEST_F(EngineControlTest, SwitchToALanguageWithoutModels) {
  add_models(Lang::Ru);
  add_tagger();
  start_engine(*w.env);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  w.sink.clear();
  switch_language(*w.env, Lang::En);
  EXPECT_EQ(names(), (std::vector<std::string>{"listen", "language", "models"}));
  EXPECT_EQ(w.sink.payloads("models")[0], (json{{"stage", "missing"}}));
  EXPECT_FALSE(has_sender());
  EXPECT_FALSE(w.auro->engine_ready.load());
}

TEST_F(EngineControlTest, SwitchDuringADownloadEmitsNoModelsEvent) {
  w.auro->downloading.store(true);
  switch_language(*w.env, Lang::En);
  EXPECT_EQ(names(), (std::vector<std::string>{"listen", "language"}));
  EXPECT_FALSE(has_sender());
}

TEST_F(EngineControlTest, SwitchToTheCurrentLanguageDoesNothing) {
  add_models(Lang::Ru);
  add_tagger();
  start_engine(*w.env);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  w.sink.clear();
  switch_language(*w.env, Lang::Ru);
  EXPECT_TRUE(w.sink.all().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "settings.json"));
  EXPECT_TRUE(has_sender());
  EXPECT_EQ(w.stops.load(), 0);
}

TEST_F(EngineControlTest, LoadFailureReportsClearsTheSenderAndEmitsTheError) {
  add_models(Lang::Ru);
  add_tagger();
  w.ru.error = kVadLoadError;
  start_engine(*w.env);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "error"}, {"message", kVadLoadError}}));
  EXPECT_EQ(w.sink.all().back().payload.dump(),
            R"({"stage":"error","message":")" + std::string(kVadLoadError) + "\"}");
  EXPECT_FALSE(has_sender());
  EXPECT_FALSE(w.auro->engine_ready.load());
  std::lock_guard lock(w.mu);
  ASSERT_EQ(w.reports.size(), 1u);
  EXPECT_EQ(w.reports[0], (std::pair<std::string, std::string>{"engine", kVadLoadError}));
}

TEST_F(EngineControlTest, AnOldEngineFailingAfterASwitchLeavesTheNewOneAlone) {
  add_models(Lang::Ru);
  add_models(Lang::En);
  add_tagger();
  w.ru.gate = std::make_shared<Gate>();
  w.ru.error = kRecognizerLoadError;
  start_engine(*w.env);
  switch_language(*w.env, Lang::En);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  w.ru.gate->open();
  ASSERT_TRUE(w.sink.wait_until([&](auto&) {
    std::lock_guard lock(w.mu);
    return w.reports.size() == 1;
  }));
  EXPECT_TRUE(has_sender());
  EXPECT_TRUE(w.auro->engine_ready.load());
  EXPECT_TRUE(w.sink.payloads("models").size() == 3u);  // loading, loading, done: no error
}

TEST_F(EngineControlTest, AnOldEngineGettingReadyLateDoesNotMarkTheNewOneReady) {
  add_models(Lang::Ru);
  add_models(Lang::En);
  add_tagger();
  w.ru.gate = std::make_shared<Gate>();
  w.en.gate = std::make_shared<Gate>();
  start_engine(*w.env);
  switch_language(*w.env, Lang::En);
  w.ru.gate->open();
  // The old engine loads, finds itself replaced (the tagger loads right after
  // the readiness step) and ends with its channel.
  // The tagger load sends no event, so poll for it.
  ASSERT_TRUE(test::eventually([&] { return w.tagger_loads.load() == 1; }, 20s));
  EXPECT_FALSE(w.auro->engine_ready.load());
  EXPECT_EQ(w.sink.payloads("models"), (std::vector<json>{{{"stage", "loading"}}, {{"stage", "loading"}}}));
  EXPECT_EQ(w.restores.load(), 0);
  w.en.gate->open();
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  EXPECT_TRUE(w.auro->engine_ready.load());
}

TEST_F(EngineControlTest, OnlyOneTaggerDownloadRunsAtOnce) {
  add_models(Lang::Ru);
  add_models(Lang::En);
  auto download_gate = std::make_shared<Gate>();
  World* wp = &w;
  w.env->hooks.ensure_tagger_model = [wp, download_gate](const fs::path&) -> Status {
    ++wp->downloads;
    download_gate->wait();
    return fail("offline");
  };
  start_engine(*w.env);
  ASSERT_TRUE(w.sink.wait_for_event("models", json{{"stage", "done"}}));
  switch_language(*w.env, Lang::En);  // the tagger is still missing
  ASSERT_TRUE(w.sink.wait_until([&](const std::vector<test::Emitted>& all) {
    int done = 0;
    for (const auto& e : all) done += e.event == "models" && json(e.payload) == json{{"stage", "done"}};
    return done == 2;
  }));
  // The first engine's tagger download starts on its own thread after its
  // readiness, so it may not have begun when the second engine is done.
  ASSERT_TRUE(test::eventually([&] { return w.downloads.load() >= 1; }, 20s));
  EXPECT_EQ(w.downloads.load(), 1);
  EXPECT_FALSE(TaggerDownloadSlot::try_acquire().has_value());
  download_gate->open();
  // Once it has ended, a later start may download again.
  bool free = false;
  for (int i = 0; i < 500 && !free; ++i) {
    free = TaggerDownloadSlot::try_acquire().has_value();
    if (!free) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(free);
}

}  // namespace
}  // namespace auro
