// CPU cost of the capture path per second of audio: reading the packets,
// averaging the channels, resampling 48 kHz stereo to 16 kHz mono and mixing,
// for one device and for a program tapped through three streams. Packets come
// from the scripted backend, 10 ms each, read in passes of 15 ms as the
// capture loop does.
//
//   build/bench/capture/capture_bench [seconds of audio, default 120]
#include <time.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <numbers>
#include <string>

#include "audio/capture.h"
#include "platform/fake_capture.h"

namespace {

using namespace auro;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  const double one = run(1, seconds);
  const double three = run(3, seconds);
  std::printf("capture path, one device (48 kHz stereo -> 16 kHz mono): %.3f ms CPU per second of audio\n",
              one * 1000);
  std::printf("capture path, program tap of three streams: %.3f ms CPU per second of audio\n",
              three * 1000);
  return 0;
}
