// The whole listening pipeline on the real daemon that with_pulse.sh started:
// a program plays speech that espeak-ng spoke, the tap of that program
// captures it, and the real engine (Silero detector, tiny CTC model) turns it
// into speech segments and `caption` events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/engine_control.h"
#include "app/listening.h"
#include "asr/recognizer.h"
#include "audio/log_capture.h"
#include "models/catalog.h"
#include "platform/proc_processes.h"
#include "platform/pulse_backend.h"
#include "test_support/eventually.h"
#include "test_support/recording_sink.h"
#include "test_support/temp_dir.h"
#include "test_tones.h"

namespace fs = std::filesystem;

namespace auro {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

const fs::path kFixtures = AURO_ASR_FIXTURES;
const fs::path kSilero = AURO_SILERO_VAD;

// The null sink may run slower than real time on a busy machine.
constexpr auto kLimit = 60s;

// The real detector, counting the speech segments the engine takes out of it
// and telling when the engine has let go of it: the engine thread is
// detached, and the test's objects must outlive its last use of them.
class WatchedDetector : public SpeechDetector {
 public:
  WatchedDetector(std::unique_ptr<SpeechDetector> inner, std::shared_ptr<std::atomic<int>> segments,
                  std::shared_ptr<std::promise<void>> released)
      : inner_(std::move(inner)), segments_(std::move(segments)), released_(std::move(released)) {}
  ~WatchedDetector() override {
    inner_.reset();
    released_->set_value();
  }
  void accept(std::span<const float> window) override { inner_->accept(window); }
  bool detected() override { return inner_->detected(); }
  std::optional<std::vector<float>> take_segment() override {
    auto segment = inner_->take_segment();
    if (segment) ++*segments_;
    return segment;
  }
  void reset() override { inner_->reset(); }

 private:
  std::unique_ptr<SpeechDetector> inner_;
  std::shared_ptr<std::atomic<int>> segments_;
  std::shared_ptr<std::promise<void>> released_;
};

// The English model folder and the detector laid out as the catalogue names
// them, from the tiny fixture models.
void lay_out_models(const fs::path& models) {
  const ModelFolder en = speech_model(Lang::En);
  fs::create_directories(models / en.folder);
  for (const char* file : {"model.int8.onnx", "tokens.txt"})
    fs::copy_file(kFixtures / "models/ctc" / file, models / en.folder / file);
  fs::copy_file(kSilero, models / kVadFile);
}

class PulseEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_out_models(dir_.path() / "models");
    auro_ = std::make_unique<Auro>(dir_.path() / "settings.json", dir_.path() / "models",
                                   json{{"lang", "en"}});
    engine_ = std::make_unique<EngineEnv>(EngineEnv{*auro_, sink_, {}});
    engine_->hooks.load_recognizer = [segments = segments_, released = released_](
                                         const SpeechModelPaths& paths) -> Result<LoadedRecognizer> {
      auto loaded = load_recognizer(paths);
      if (loaded)
        loaded->detector = std::make_unique<WatchedDetector>(std::move(loaded->detector), segments, released);
      return loaded;
    };
    engine_->hooks.send_error_report = [](std::string_view kind, const std::string& message) {
      ADD_FAILURE() << kind << ": " << message;
    };

    auto procs = std::make_shared<ProcProcessTable>();
    ListeningEnv env;
    env.events = &sink_;
    env.engine = [auro = auro_.get()] { return engine_audio(*auro); };
    env.report_error = [](std::string_view, const std::string& m) { ADD_FAILURE() << m; };
    env.capture_backend = [procs](const std::atomic<bool>* c) { return make_pulse_backend(procs, c); };
    env.list_backend = [procs] { return make_pulse_backend(procs, nullptr); };
    env.processes = procs;
    env.clock = &real_clock();
    app_ = std::make_shared<ListeningApp>(*auro_, std::move(env));
  }

  void TearDown() override {
    stop_capture(*app_);
    if (player_) test::end_process(player_);
    // A capture that ended by itself may still be finishing its end handling.
    EXPECT_TRUE(eventually([&] { return app_.use_count() == 1; }, kLimit));
    // Dropping the last sender ends the engine once it has drained its queue.
    auro_->engine_tx.set(std::nullopt);
    if (auro_->engine_generation.load() == 0) return;  // no engine was started
    if (released_future_.wait_for(kLimit) != std::future_status::ready) {
      // Its thread still uses this test's objects: freeing them under it
      // would only hide the fault behind a crash somewhere else.
      std::fputs("the engine did not end\n", stderr);
      std::abort();
    }
  }

  test::TempDir dir_;
  test::RecordingSink sink_;
  std::shared_ptr<std::atomic<int>> segments_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<void>> released_ = std::make_shared<std::promise<void>>();
  std::future<void> released_future_ = released_->get_future();
  std::unique_ptr<Auro> auro_;
  std::unique_ptr<EngineEnv> engine_;
  std::shared_ptr<ListeningApp> app_;
  pid_t player_ = 0;
};

TEST_F(PulseEngineTest, SpokenRecordingPlayedByAProgramBecomesCaptions) {
  test::LogCapture log;
  start_engine(*engine_);
  ASSERT_TRUE(sink_.wait_for(
      [](const test::Emitted& e) { return e.event == "models" && json(e.payload) == json{{"stage", "done"}}; },
      kLimit));

  // The program waits for the word to play, so the tap is open before the
  // first sound and nothing of the recording is missed.
  const fs::path go = dir_.path() / "go";
  player_ = test::spawn({"sh", "-c", "until [ -e \"$0\" ]; do sleep 0.05; done; exec paplay --device=test \"$1\"",
                         go.string(), (kFixtures / "speech.wav").string()});
  const auto pid = static_cast<std::uint32_t>(player_);
  ASSERT_TRUE(begin_listening(app_, AppTarget{pid, {pid}}, "speaker", std::nullopt));
  const std::string opened = "process " + std::to_string(pid) + ": open, ";
  ASSERT_TRUE(eventually(
      [&] {
        auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(opened); });
      },
      kLimit));
  std::ofstream(go).put('\n');

  ASSERT_TRUE(test::wait_exit(player_, std::chrono::duration<double>(kLimit).count()));
  player_ = 0;
  stop_capture(*app_);
  // Every caption is out once the engine has drained its queue and ended.
  auro_->engine_tx.set(std::nullopt);
  ASSERT_EQ(released_future_.wait_for(kLimit), std::future_status::ready);

  const std::vector<json> captions = sink_.payloads("caption");
  std::vector<json> finals;
  std::uint64_t last_final = 0;       // id of the phrase finished last
  std::optional<std::uint64_t> open;  // id of the phrase shown as a draft
  for (const json& c : captions) {
    SCOPED_TRACE(c.dump());
    ASSERT_TRUE(c["id"].is_number_unsigned());
    const auto id = c["id"].get<std::uint64_t>();
    EXPECT_GT(id, last_final);  // nothing more of a finished phrase
    if (open) {
      EXPECT_EQ(id, *open);  // a phrase's drafts and final share its id
    }
    // The fixture model says "hello" whatever it hears.
    EXPECT_EQ(c["text"], "hello");
    if (c["final"] == true) {
      finals.push_back(c);
      last_final = id;
      open.reset();
    } else {
      open = id;
    }
  }
  EXPECT_FALSE(open.has_value()) << "a draft was never made final";
  ASSERT_GE(finals.size(), 1u);
  // One final per speech segment the detector found.
  EXPECT_EQ(finals.size(), static_cast<std::size_t>(segments_->load()));
  EXPECT_FALSE(sink_.payloads("level").empty());
}

}  // namespace
}  // namespace auro
