// Runs against the daemon that with_pulse.sh started: null sinks "test" (the
// default) and "other".
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/capture.h"
#include "audio/device_list.h"
#include "audio/log_capture.h"
#include "audio/source_list.h"
#include "platform/proc_processes.h"
#include "platform/pulse_backend.h"
#include "platform/pulse_connection.h"
#include "test_support/temp_dir.h"
#include "test_tones.h"

namespace auro {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<ProcessTable> procs() {
  static auto table = std::make_shared<ProcProcessTable>();
  return table;
}

AudioBackendFactory listing_factory() {
  return [] { return make_pulse_backend(procs(), nullptr); };
}

// One capture_loop on a thread of its own, collecting what it sends.
class Runner {
 public:
  explicit Runner(Target target) {
    thread_ = std::thread([this, target] {
      CaptureEnv env{[](const std::atomic<bool>* cancel) { return make_pulse_backend(procs(), cancel); },
                     procs(), &real_clock()};
      auto r = capture_loop(
          target,
          [this](std::vector<float> chunk) {
            std::lock_guard lock(mu_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            return true;
          },
          stop_, env);
      std::lock_guard lock(mu_);
      result_ = std::move(r);
      done_ = true;
    });
  }
  ~Runner() { finish(); }

  // Samples from `from` on, once at least `count` are there; empty on time-out.
  std::vector<float> wait_samples(std::size_t from, std::size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (samples_.size() >= from + count)
          return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from),
                                    samples_.begin() + static_cast<std::ptrdiff_t>(from + count));
        if (done_) return {};
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
  // Index of the first sample after which sound (above `level`) was heard.
  std::optional<std::size_t> wait_sound(float level, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        for (std::size_t i = scanned_; i < samples_.size(); ++i)
          if (std::fabs(samples_[i]) > level) return i;
        scanned_ = samples_.size();
        if (done_) return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  bool wait_done(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (done_) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  Result<CaptureEnd> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<float> samples_;
  std::size_t scanned_ = 0;
  bool done_ = false;
  Result<CaptureEnd> result_ = fail("not ended");
};

// Which server with_pulse.sh or with_pipewire.sh started.
bool on_pipewire() {
  const char* s = std::getenv("AURO_TEST_SOUND_SERVER");
  return s && std::string(s) == "pipewire";
}

// Our record streams on the server, counted by the name we give them.
int record_streams() {
  FILE* f = popen("pactl list source-outputs", "r");
  if (!f) return -1;
  int n = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, f))
    if (std::strstr(line, "media.name = \"Auro capture\"")) ++n;
  pclose(f);
  return n;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What was heard holds the tone of `wanted` Hz (a 0.5 sine gives a power of
// 0.0625) and the tone of `unwanted` Hz 30 dB below it at least.
void expect_only_tone(const std::vector<float>& heard, double wanted, double unwanted) {
  ASSERT_FALSE(heard.empty());
  const double p_wanted = test::tone_power(heard, wanted), p_unwanted = test::tone_power(heard, unwanted);
  EXPECT_GT(p_wanted, 0.02) << wanted << " Hz: " << p_wanted;
  EXPECT_LT(p_unwanted, p_wanted / 1000) << unwanted << " Hz: " << p_unwanted;
}

// The first listed program that `match` accepts, polled for.
std::optional<SourceEntry> wait_listed(const std::function<bool(const SourceEntry&)>& match,
                                       std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& e : list_sources(listing_factory(), *procs()))
      if (match(e)) return e;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool lists_pid(const SourceEntry& e, pid_t pid) {
  return std::find(e.pids.begin(), e.pids.end(), static_cast<std::uint32_t>(pid)) != e.pids.end();
}

// The first child of `parent`, polled for.
std::optional<std::uint32_t> wait_child(pid_t parent, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& p : procs()->snapshot())
      if (p.parent == static_cast<std::uint32_t>(parent)) return p.pid;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string exe_of(std::uint32_t pid) {
  auto info = ProcProcessTable().read(pid);
  return info ? info->exe : "";
}

class PulseCapture : public ::testing::Test {
 protected:
  bool wait_log(const std::string& line, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto lines = log_.lines();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::filesystem::path tone(double freq, double seconds) {
    auto p = dir_.path() / ("tone-" + std::to_string(int(freq)) + "-" +
                            std::to_string(int(seconds * 10)) + ".wav");
    if (!std::filesystem::exists(p)) test::write_tone_wav(p, freq, seconds);
    return p;
  }
  test::TempDir dir_;
  test::LogCapture log_;
};

TEST_F(PulseCapture, ListsSinksWithDefaultAndPlayingPrograms) {
  auto devices = enumerate_devices(listing_factory());
  ASSERT_GE(devices.size(), 2u);
  EXPECT_EQ(devices[0], (DeviceEntry{"test", "test", true}));
  EXPECT_EQ(devices[1], (DeviceEntry{"other", "other", false}));
  auto lines = enumerate_device_lines(listing_factory());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "test (Active, default)"), lines.end());

  pid_t player = test::spawn({"paplay", "--device=other", tone(300, 6).string()});
  // paplay is a link to another executable: the listing names the real one.
  const std::string exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(player) + "/exe").filename();
  // A new stream may show as paused for a moment before it plays.
  std::optional<SourceEntry> found;
  for (int i = 0; i < 100 && !(found && found->playing); ++i) {
    found = find_source(listing_factory(), *procs(), exe);
    if (!(found && found->playing)) std::this_thread::sleep_for(50ms);
  }
  test::end_process(player);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, static_cast<std::uint32_t>(player));
  EXPECT_EQ(found->name, exe);
  EXPECT_TRUE(found->playing);
}

TEST_F(PulseCapture, DeviceMonitorCapturesWhatIsPlayedThereOnly) {
  Runner run(DeviceTarget{"test"});
  pid_t here = test::spawn({"paplay", "--device=test", tone(1000, 4).string()});
  pid_t there = test::spawn({"paplay", "--device=other", tone(2500, 4).string()});
  auto start = run.wait_sound(0.1f, 30s);
  ASSERT_TRUE(start.has_value()) << "nothing heard";
  auto heard = run.wait_samples(*start + 1600, 16000, 30s);
  test::end_process(here);
  test::end_process(there);
  ASSERT_NO_FATAL_FAILURE(expect_only_tone(heard, 1000, 2500));
  auto end = run.finish();
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, CaptureEnd::Stopped);
}

TEST_F(PulseCapture, TapHearsOnlyItsProgramTreeAndOpensWhileSilent) {
  // The tapped program is silent when the tap opens and plays through a child
  // process a moment later; another program plays into the same sink.
  pid_t shell = test::spawn(
      {"sh", "-c", "sleep 1; paplay --device=test " + tone(440, 4).string() + "; sleep 30"});
  pid_t other = test::spawn({"paplay", "--device=test", tone(2000, 8).string()});
  Runner run(AppTarget{static_cast<std::uint32_t>(shell), {}});
  auto start = run.wait_sound(0.1f, 30s);
  ASSERT_TRUE(start.has_value()) << "nothing heard";
  auto heard = run.wait_samples(*start + 3200, 16000, 30s);
  test::end_process(other);
  ASSERT_NO_FATAL_FAILURE(expect_only_tone(heard, 440, 2000));
  test::end_process(shell);
  // The whole tree is gone now: the capture notices at its next check.
  ASSERT_TRUE(run.wait_done(30s));
  auto end = run.finish();
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(*end, CaptureEnd::ProcessExited);
}

TEST_F(PulseCapture, PausedProgramOpensAtOnceAndIsHeardFromItsFirstSecondWhenItPlays) {
  // The player keeps its first second of 440 Hz paused in its stream, then
  // plays 1200 Hz: hearing 440 Hz first means nothing past that second was lost.
  pid_t player = test::spawn({AURO_TEST_PLAYER, "--corked", "--device=test", "440", "1200"});
  auto entry = wait_listed([&](const SourceEntry& e) { return lists_pid(e, player); }, 30s);
  ASSERT_TRUE(entry.has_value()) << "the paused player is not listed";
  EXPECT_FALSE(entry->playing);
  Runner run(AppTarget{static_cast<std::uint32_t>(player), {}});
  const std::string name = "process " + std::to_string(player);
  // A paused program opens in its first format, with nothing refused.
  ASSERT_TRUE(wait_log(name + ": open, 48000 Hz, 2 ch", 30s));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;

  ::kill(player, SIGUSR1);
  auto start = run.wait_sound(0.1f, 30s);
  ASSERT_TRUE(start.has_value()) << "nothing heard after the player resumed";
  auto heard = run.wait_samples(*start + 800, 4800, 30s);
  ASSERT_FALSE(heard.empty());
  const double first = test::tone_power(heard, 440), then = test::tone_power(heard, 1200);
  EXPECT_GT(first, 0.02) << first;
  EXPECT_LT(then, first / 100) << then;
  // A second more of sound, then one record stream for its one stream.
  ASSERT_FALSE(run.wait_samples(*start + 16000, 16000, 30s).empty());
  EXPECT_EQ(record_streams(), 1);
  test::end_process(player);
  auto end = run.finish();
  ASSERT_TRUE(end.has_value()) << end.error();
}

TEST_F(PulseCapture, StreamGivenUpWhileTheServerMakesItIsDisconnectedOnceMade) {
  // A stream given up on before the server has answered its creation (as
  // after a time-out while opening) is made all the same: it must not stay.
  pid_t player = test::spawn({AURO_TEST_PLAYER, "--device=test", "440", "440"});
  auto conn = PulseConnection::connect(nullptr);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  auto& c = **conn;
  std::optional<std::uint32_t> input;
  eventually([&] {
    struct Find {
      std::string pid;
      std::optional<std::uint32_t> index;
    } find{std::to_string(player), std::nullopt};
    c.lock();
    auto st = c.wait_op_locked(pa_context_get_sink_input_info_list(
        c.context(),
        [](pa_context*, const pa_sink_input_info* in, int eol, void* u) {
          auto* f = static_cast<Find*>(u);
          const char* pid =
              eol == 0 && in ? pa_proplist_gets(in->proplist, "application.process.id") : nullptr;
          if (pid && f->pid == pid && !in->corked) f->index = in->index;
        },
        &find));
    c.unlock();
    input = find.index;
    return st.has_value() && input.has_value();
  }, 30s);
  ASSERT_TRUE(input.has_value()) << "the player has no stream";
  auto record = [&] {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_stream* s = pa_stream_new(c.context(), "Auro capture", &format, nullptr);
    pa_stream_set_monitor_stream(s, *input);
    pa_stream_connect_record(s, "test.monitor", nullptr, PA_STREAM_DONT_MOVE);
    return s;
  };
  c.lock();
  c.retire(record());  // still being made: nothing has been answered yet
  pa_stream* kept = record();
  c.unlock();
  EXPECT_TRUE(eventually([&] {
    c.lock();
    const bool ready = pa_stream_get_state(kept) == PA_STREAM_READY;
    c.unlock();
    return ready;
  }, 30s));
  int streams = -1;
  eventually([&] { return (streams = record_streams()) == 1; }, 30s);
  EXPECT_EQ(streams, 1);
  c.lock();
  c.retire(kept);
  c.unlock();
  test::end_process(player);
}

TEST_F(PulseCapture, ProgramInAPidNamespaceIsListedAndTappedAsItself) {
  // Inside its namespace the player is process 1, and so its stream says.
  // A copy named after this test run: two players of one name, each process 1
  // of a namespace (as in a concurrent run of this test), cannot be told apart.
  const std::string name = "player" + std::to_string(::getpid());
  const auto copy = dir_.path() / name;
  std::filesystem::copy_file(AURO_TEST_PLAYER, copy);
  // unshare waits out SIGTERM; its child dies with it.
  pid_t outer = test::spawn({"unshare", "--pid", "--fork", "--kill-child", copy.string(),
                             "--device=test", "440", "440"});
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGKILL);
      test::end_process(pid);
    }
  } end_outer{outer};
  pid_t other = test::spawn({"paplay", "--device=test", tone(2000, 20).string()});
  auto inner = wait_child(outer, 30s);
  ASSERT_TRUE(inner.has_value());
  auto entry = wait_listed([&](const SourceEntry& e) { return lists_pid(e, pid_t(*inner)); }, 30s);
  ASSERT_TRUE(entry.has_value()) << "the player in its namespace is not listed";
  EXPECT_EQ(entry->pid, *inner);
  EXPECT_EQ(entry->pids, std::vector<std::uint32_t>{*inner});
  EXPECT_EQ(entry->name, name);
  for (const auto& e : list_sources(listing_factory(), *procs()))
    EXPECT_FALSE(lists_pid(e, 1)) << e.name << " is listed as process 1";

  Runner run(AppTarget{entry->pid, entry->pids});
  auto start = run.wait_sound(0.1f, 30s);
  ASSERT_TRUE(start.has_value()) << "nothing heard";
  // The player plays without end, two processes deep; on a machine busy
  // enough that it misses its deadlines a second holds gaps of silence, so
  // the next second is taken, up to five, for one the tone fills.
  std::vector<float> heard;
  for (std::size_t second = 0; second < 5; ++second) {
    heard = run.wait_samples(*start + 1600 + second * 16000, 16000, 30s);
    if (heard.empty() || test::tone_power(heard, 440) > 0.02) break;
  }
  test::end_process(other);
  ASSERT_NO_FATAL_FAILURE(expect_only_tone(heard, 440, 2000));
}

TEST_F(PulseCapture, PlayerWhosePidOnlyItsClientKnowsIsListedAndTapped) {
  if (!on_pipewire()) GTEST_SKIP() << "pw-play needs a PipeWire server";
  pid_t player = test::spawn({"pw-play", "--target=test", tone(600, 20).string()});
  const std::string exe = exe_of(static_cast<std::uint32_t>(player));
  auto entry = wait_listed([&](const SourceEntry& e) { return lists_pid(e, player); }, 30s);
  ASSERT_TRUE(entry.has_value()) << "pw-play is not listed";
  EXPECT_EQ(entry->name, exe);
  Runner run(AppTarget{entry->pid, entry->pids});
  auto start = run.wait_sound(0.1f, 30s);
  ASSERT_TRUE(start.has_value()) << "nothing heard";
  // On a busy machine this player leaves gaps of silence (it keeps little
  // ahead), after which its tone goes on out of phase: what it played is
  // judged by how often it crosses zero while it sounds, which gaps and phase
  // jumps hardly change (600 Hz: 75 times in 1000 samples at 16 kHz).
  std::size_t loud = 0;
  int crossings = 0;
  float last = 0;
  for (std::size_t from = *start; loud < 16000;) {
    auto block = run.wait_samples(from, 1600, 30s);
    if (block.empty()) break;
    from += block.size();
    for (float v : block) {
      if (std::fabs(v) < 0.02f) continue;
      ++loud;
      if (last != 0 && (v > 0) != (last > 0)) ++crossings;
      last = v;
    }
  }
  EXPECT_EQ(record_streams(), 1);  // one for its one stream
  test::end_process(player);
  ASSERT_GE(loud, 16000u) << "the player was not heard for long";
  EXPECT_NEAR(crossings * 1000.0 / double(loud), 75.0, 7.5);
}

TEST_F(PulseCapture, DeviceThatGoesAwayEndsTheCaptureInsteadOfMoving) {
  const auto id_file = dir_.path() / "module.id";
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=temp "
                         "sink_properties=device.description=temp > " + id_file.string()).c_str()),
            0);
  std::ifstream in(id_file);
  std::string module;
  in >> module;
  Runner run(DeviceTarget{"temp"});
  run.wait_samples(0, 1, 10s);  // the null sink's monitor delivers silence
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  ASSERT_TRUE(run.wait_done(30s));
  auto end = run.finish();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().starts_with("PulseAudio returned an error: ")) << end.error();
}

TEST_F(PulseCapture, InputDeviceIsRecordedDirectly) {
  // A source name (here a monitor, as an input device would be) is recorded
  // as it is rather than through a sink's monitor.
  Runner run(DeviceTarget{"other.monitor"});
  pid_t player = test::spawn({"paplay", "--device=other", tone(800, 4).string()});
  auto start = run.wait_sound(0.1f, 30s);
  ASSERT_TRUE(start.has_value()) << "nothing heard";
  auto heard = run.wait_samples(*start + 1600, 8000, 30s);
  test::end_process(player);
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(test::tone_power(heard, 800), 0.02);
  auto end = run.finish();
  ASSERT_TRUE(end.has_value()) << end.error();
}

TEST_F(PulseCapture, UnknownDeviceIsAnError) {
  Runner run(DeviceTarget{"no-such-sink"});
  ASSERT_TRUE(run.wait_done(30s));
  auto end = run.finish();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), "PulseAudio returned an error: No such entity (0x00000005)");
}

TEST_F(PulseCapture, SystemTargetOpensEverySink) {
  Runner run(SystemTarget{});
  pid_t player = test::spawn({"paplay", "--device=other", tone(700, 4).string()});
  auto start = run.wait_sound(0.1f, 30s);
  test::end_process(player);
  ASSERT_TRUE(start.has_value());
  auto end = run.finish();
  ASSERT_TRUE(end.has_value()) << end.error();
  auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "test (default): open, 48000 Hz, 2 ch"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "other: open, 48000 Hz, 2 ch"), lines.end());
}

TEST_F(PulseCapture, UnreachableServerFailsAtOnce) {
  const char* old = std::getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  setenv("PULSE_SERVER", ("unix:" + (dir_.path() / "none").string()).c_str(), 1);
  auto backend = make_pulse_backend(procs(), nullptr);
  auto r = backend->output_endpoints();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("PulseAudio returned an error: ")) << r.error();
  EXPECT_TRUE(enumerate_devices([&] { return make_pulse_backend(procs(), nullptr); }).size() >= 2);
}

}  // namespace
}  // namespace auro
