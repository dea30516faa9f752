// CPU cost of the capture path per second of audio: reading the packets,
// averaging the channels, resampling 48 kHz stereo to 16 kHz mono and mixing,
// for one device and for a program tapped through three streams. Packets come
// from the scripted backend, 10 ms each, read in passes of 15 ms as the
// capture loop does.
//
// With --server it measures the same path on the sound server of the
// environment instead: the sink "test" recorded as a device, and a player on it
// tapped as a program, read for some seconds of real time. The target
// capture_bench_servers runs that on PulseAudio and on PipeWire, each started
// on its own by the test scripts.
//
//   build/bench/capture/capture_bench [seconds of audio, default 120]
//   build/bench/capture/capture_bench --server [seconds, default 10]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <numbers>
#include <string>

#include <chrono>
#include <thread>

#include "audio/capture.h"
#include "platform/fake_capture.h"
#include "platform/proc_processes.h"
#include "platform/pulse_backend.h"
#include "platform/pulse_connection.h"

namespace {

using namespace auro;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

std::vector<float> packet(int index, double freq) {
  std::vector<float> p(480 * 2);
  for (int i = 0; i < 480; ++i) {
    const double t = double(index * 480 + i) / 48000;
    const float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * freq * t));
    p[2 * i] = v;
    p[2 * i + 1] = -v;
  }
  return p;
}

double run(int streams, int seconds) {
  auto audio = std::make_shared<FakeAudio>();
  const int packets = seconds * 100;
  std::vector<std::vector<std::vector<float>>> queued(streams);
  for (int s = 0; s < streams; ++s) {
    audio->set_process(static_cast<std::uint32_t>(s + 1), FakeSourceScript{});  // 48 kHz stereo
    for (int i = 0; i < packets; ++i) queued[s].push_back(packet(i, 300.0 + 200 * s));
  }
  auto backend = audio->make_backend();
  std::vector<std::unique_ptr<CaptureStream>> open;
  for (int s = 0; s < streams; ++s) {
    auto st = open_stream("bench", [&] { return backend->open_process_tree(std::uint32_t(s + 1)); });
    if (!st) {
      std::fprintf(stderr, "open failed: %s\n", st.error().c_str());
      std::exit(1);
    }
    open.push_back(std::move(*st));
  }
  // 15 ms passes over 10 ms packets: three packets arrive every two passes.
  std::size_t produced = 0;
  int next = 0;
  const double start = thread_cpu_seconds();
  for (int pass = 0; next < packets; ++pass) {
    const int arrive = std::min(pass % 2 == 0 ? 2 : 1, packets - next);
    for (int s = 0; s < streams; ++s)
      for (int k = 0; k < arrive; ++k)
        audio->push_process_packet(std::uint32_t(s + 1), std::move(queued[s][next + k]));
    next += arrive;
    for (auto& s : open)
      if (auto r = s->read_packets(); !r) std::exit(1);
    produced += mix_streams(open).size();
  }
  const double cpu = thread_cpu_seconds() - start;
  if (produced < std::size_t(seconds) * 16000 * 99 / 100) {
    std::fprintf(stderr, "only %zu samples produced\n", produced);
    std::exit(1);
  }
  return cpu / seconds;
}

}  // namespace

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// Reads one open stream in 15 ms passes for `seconds` of real time; prints the
// CPU time of the whole process (the server connection's thread included)
// per second and the samples delivered per second.
void measure(const char* what, double open_ms, std::unique_ptr<CaptureStream> opened, int seconds) {
  CaptureStream& stream = *opened;
  std::vector<std::unique_ptr<CaptureStream>> one;
  one.push_back(std::move(opened));
  // An idle null sink holds back the first moments of a recording: the clock
  // starts with the first samples.
  const auto first_by = Steady::now() + std::chrono::seconds(10);
  while (mix_streams(one).empty()) {
    if (Steady::now() > first_by) die(std::string(what) + ": nothing delivered");
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (auto r = stream.read_packets(); !r) die(std::string(what) + ": " + r.error());
  }
  std::size_t produced = 0;
  const auto start = Steady::now();
  const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  while (Steady::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (auto r = stream.read_packets(); !r) die(std::string(what) + ": " + r.error());
    produced += mix_streams(one).size();
  }
  const double wall = ms_since(start) / 1000, cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  stream.stop();
  std::printf("%s: opened in %.1f ms, %.3f ms CPU per second, %.0f samples per second at 16 kHz\n",
              what, open_ms, cpu / wall * 1000, double(produced) / wall);
}

int run_on_server(int seconds) {
  auto conn = PulseConnection::connect(nullptr);
  if (!conn) die("no sound server: " + conn.error());
  (*conn)->lock();
  const char* server = pa_context_get_server((*conn)->context());
  std::string name = server ? server : "";
  auto* op = pa_context_get_server_info(
      (*conn)->context(),
      [](pa_context*, const pa_server_info* i, void* u) {
        if (i && i->server_name)
          *static_cast<std::string*>(u) = std::string(i->server_name) + " " +
                                          (i->server_version ? i->server_version : "");
      },
      &name);
  auto st = (*conn)->wait_op_locked(op);
  (*conn)->unlock();
  if (!st) die(st.error());
  std::printf("sound server: %s\n", name.c_str());

  auto processes = std::make_shared<ProcProcessTable>();
  auto backend = make_pulse_backend(processes, nullptr);
  auto t = Steady::now();
  auto device = open_stream("test", [&] { return backend->open_device("test"); });
  if (!device) die("device: " + device.error());
  measure("device capture of the sink test", ms_since(t), std::move(*device), seconds);

  // A program playing noise into the sink, tapped as a program.
  const char* argv[] = {"pacat", "--playback", "--device=test", "--format=s16le", "--rate=48000",
                        "--channels=2", "/dev/urandom", nullptr};
  pid_t player = 0;
  if (posix_spawnp(&player, "pacat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    die("cannot start pacat");
  // Measured once its stream is there, so that the tap has a stream to open.
  bool playing = false;
  for (int i = 0; i < 500 && !playing; ++i) {
    auto sessions = backend->sessions();
    playing = sessions && std::any_of(sessions->begin(), sessions->end(), [&](const AudioSession& s) {
                return s.pid == std::uint32_t(player) && s.peak > 0;
              });
    if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!playing) die("the player's stream did not show up");
  t = Steady::now();
  auto tap = open_stream("tap", [&] { return backend->open_process_tree(std::uint32_t(player)); });
  if (!tap) die("tap: " + tap.error());
  measure("program tap of one playing stream", ms_since(t), std::move(*tap), seconds);
  ::kill(player, SIGTERM);
  ::waitpid(player, nullptr, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--server")
    return run_on_server(argc > 2 ? std::atoi(argv[2]) : 10);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  const double one = run(1, seconds);
  const double three = run(3, seconds);
  std::printf("capture path, one device (48 kHz stereo -> 16 kHz mono): %.3f ms CPU per second of audio\n",
              one * 1000);
  std::printf("capture path, program tap of three streams: %.3f ms CPU per second of audio\n",
              three * 1000);
  return 0;
}
