// Listening control on the real daemon that with_pulse.sh started: a program
// that is listened to exits, listening turns to waiting, and resumes when the
// program starts again.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "app/listening.h"
#include "audio/log_capture.h"
#include "platform/proc_processes.h"
#include "platform/pulse_backend.h"
#include "test_support/eventually.h"
#include "test_support/temp_dir.h"
#include "test_tones.h"

namespace auro {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keeps only the "listen" events, as json, under a lock; seen hands back a copy so the test can
// inspect it without holding the lock.
class Events : public EventSink {
 public:
  void emit(std::string_view event, const EventPayload& payload) override {
    std::lock_guard lock(mu);
    if (event == "listen") listen.push_back(json(payload));
  }
  // Events addressed to one receiver play no part in this test and are dropped.
  void emit_to(std::string_view, std::string_view, const EventPayload&) override {}
  std::vector<json> seen() {
    std::lock_guard lock(mu);
    return listen;
  }
  std::mutex mu;
  std::vector<json> listen;
};

using test::eventually;

TEST(PulseListening, ProgramExitsThenWaitsThenResumes) {
  test::TempDir dir;
  test::LogCapture log;
  Auro auro(dir.path() / "settings.json", dir.path() / "models", json::object());
  Events events;
  std::mutex mu;
  // Written by the feed callback and read by the test's polls, so both sides go through mu.
  std::size_t samples = 0;
  auto procs = std::make_shared<ProcProcessTable>();
  ListeningEnv env;
  env.events = &events;
  // Every call gives a feed that counts the samples it gets and accepts them all; the second
  // callable also always answers true.
  env.engine = [&]() -> std::optional<EngineAudio> {
    return EngineAudio{[&](std::vector<float> c) {
                         std::lock_guard l(mu);
                         samples += c.size();
                         return true;
                       },
                       [] { return true; }};
  };
  env.report_error = [](std::string_view, const std::string& m) { ADD_FAILURE() << m; };
  env.capture_backend = [procs](const std::atomic<bool>* c) { return make_pulse_backend(procs, c); };
  env.list_backend = [procs] { return make_pulse_backend(procs, nullptr); };
  env.processes = procs;
  env.clock = &real_clock();
  auto app = std::make_shared<ListeningApp>(auro, std::move(env));

  const auto wav = dir.path() / "tone.wav";
  test::write_tone_wav(wav, 500, 30);
  pid_t first = test::spawn({"paplay", "--device=test", wav.string()});
  // The exe name is what the source list is searched by, and what the waiting payload must report
  // once this program has gone.
  const std::string exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(first) + "/exe").filename();
  // Listen to it as the page would: the entry the source list gives.
  std::optional<SourceEntry> entry;
  // Retried because the program shows up as a source only after paplay has connected; entry is
  // assigned inside the lambda so the found value survives the wait.
  ASSERT_TRUE(eventually([&] { return (entry = find_source(app->env.list_backend, *procs, exe)).has_value(); }, 20s));
  ASSERT_TRUE(begin_listening(app, AppTarget{entry->pid, entry->pids}, entry->name, entry->exe));
  // More than 16000 samples must arrive before the program is ended, which shows the tap really
  // delivers audio.
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mu); return samples > 16000; }, 30s));

  test::end_process(first);
  // With the listened program gone, the app turns to waiting for that exe: the last listen event
  // is off with the exe name, and listening is cleared.
  ASSERT_TRUE(eventually([&] { return auro.waiting.get().has_value(); }, 20s));
  EXPECT_EQ(events.seen().back(), (json{{"on", false}, {"waiting", exe}}));
  EXPECT_FALSE(auro.listening.get().has_value());

  // A new instance of the same exe has a new pid; listening must pick it up by itself, with the
  // target pid now that of the second player.
  pid_t second = test::spawn({"paplay", "--device=test", wav.string()});
  ASSERT_TRUE(eventually([&] { return auro.listening.get().has_value(); }, 30s));
  const auto payload = *auro.listening.get();
  EXPECT_EQ(payload["target"]["pid"], static_cast<std::uint32_t>(second));
  EXPECT_FALSE(auro.waiting.get().has_value());
  // The count before resuming is kept so the next check needs new samples from the second player's
  // stream, not ones left over from the first.
  std::size_t before;
  {
    std::lock_guard l(mu);
    before = samples;
  }
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mu); return samples > before + 16000; }, 30s));
  stop_capture(*app);
  test::end_process(second);
  EXPECT_FALSE(auro.capture.with([](auto& c) { return c.has_value(); }));
  // Reaching one owner means every other holder of the app's shared_ptr has let go.
  EXPECT_TRUE(eventually([&] { return app.use_count() == 1; }, 20s));
}

}  // namespace
}  // namespace auro
