// A player for the sound-server tests: plays one tone for the first second of
// its output and another one after it, until it is ended. With --corked its
// stream starts paused (as a paused browser tab or player would be) and plays
// from its start on SIGUSR1.
//
//   platform_test_player [--corked] [--device=SINK] FIRST_HZ THEN_HZ
#include <pulse/mainloop-signal.h>
#include <pulse/pulseaudio.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Frames per second; a mono frame is one float, so 4 bytes.
constexpr std::uint32_t kRate = 48000;

// Shared with every callback through the userdata pointer.
struct Player {
  pa_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  std::string device;
  bool corked = false;
  double first = 0, then = 0;
  // Total frames written so far; it sets the sine phase and, once it reaches kRate, the switch
  // from the first tone to the second.
  std::uint64_t written = 0;  // frames
};

// Fills exactly the bytes the server asks for with a sine of amplitude 0.5; for example frame
// 47999 still uses the first tone and frame 48000 the second.
void on_write(pa_stream* s, std::size_t bytes, void* u) {
  auto* p = static_cast<Player*>(u);
  std::vector<float> buf(bytes / sizeof(float));
  for (auto& v : buf) {
    const double freq = p->written < kRate ? p->first : p->then;
    v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * double(p->written) / kRate));
    ++p->written;
  }
  // With no free callback the library copies the data, so the local vector may go away after this
  // call.
  pa_stream_write(s, buf.data(), buf.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

// Only a failed stream ends the loop, with exit status 1.
void on_stream_state(pa_stream* s, void* u) {
  if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
    std::fprintf(stderr, "stream failed: %s\n", pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    pa_mainloop_quit(static_cast<Player*>(u)->loop, 1);
  }
}

// The stream can only be created once the context is ready.
void on_context_state(pa_context* c, void* u) {
  auto* p = static_cast<Player*>(u);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 1};
      p->stream = pa_stream_new(c, "test tone", &format, nullptr);
      pa_stream_set_write_callback(p->stream, on_write, p);
      pa_stream_set_state_callback(p->stream, on_stream_state, p);
      pa_buffer_attr attr{};
      // -1 asks the server for its default in each of these fields.
      attr.maxlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
      // Target buffer of 0.5 s: 48000 frames × 4 bytes × 0.5 = 96000 bytes.
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(500000, &format));
      attr.fragsize = static_cast<std::uint32_t>(-1);
      auto flags = static_cast<pa_stream_flags_t>(p->corked ? PA_STREAM_START_CORKED : 0);
      pa_stream_connect_playback(p->stream, p->device.empty() ? nullptr : p->device.c_str(), &attr,
                                 flags, nullptr, nullptr);
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      std::fprintf(stderr, "connection failed\n");
      pa_mainloop_quit(p->loop, 1);
      break;
    default:
      break;
  }
}

// SIGUSR1 uncorks the stream; any other registered signal ends the loop with status 0.
void on_signal(pa_mainloop_api*, pa_signal_event*, int sig, void* u) {
  auto* p = static_cast<Player*>(u);
  if (sig == SIGUSR1) {
    // Before the stream exists SIGUSR1 does nothing; the cork operation is not awaited, so its
    // handle is released at once.
    if (p->stream) pa_operation_unref(pa_stream_cork(p->stream, 0, nullptr, nullptr));
  } else {
    pa_mainloop_quit(p->loop, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Player p;
  std::vector<std::string> tones;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--corked")
      p.corked = true;
    else if (a.starts_with("--device="))
      p.device = a.substr(9);
    else
      tones.push_back(a);
  }
  if (tones.size() != 2) {
    std::fprintf(stderr, "usage: %s [--corked] [--device=SINK] FIRST_HZ THEN_HZ\n", argv[0]);
    return 2;
  }
  // atof gives 0 for text it cannot read, which makes that tone silence.
  p.first = std::atof(tones[0].c_str());
  p.then = std::atof(tones[1].c_str());
  p.loop = pa_mainloop_new();
  auto* api = pa_mainloop_get_api(p.loop);
  // Signals are delivered through the main loop, so the handlers run in the loop's own thread
  // instead of at an arbitrary moment.
  pa_signal_init(api);
  pa_signal_new(SIGUSR1, on_signal, &p);
  pa_signal_new(SIGTERM, on_signal, &p);
  pa_signal_new(SIGINT, on_signal, &p);
  p.ctx = pa_context_new(api, "Auro test player");
  pa_context_set_state_callback(p.ctx, on_context_state, &p);
  // NOAUTOSPAWN makes the connection fail instead of starting a sound server of its own.
  if (pa_context_connect(p.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  int ret = 0;
  // ret receives the value passed to pa_mainloop_quit: 0 after a signal, 1 after a failure.
  pa_mainloop_run(p.loop, &ret);
  if (p.stream) {
    // State callbacks are cleared before teardown so that disconnecting cannot call back into
    // handlers that quit a loop which has already stopped.
    pa_stream_set_state_callback(p.stream, nullptr, nullptr);
    pa_stream_unref(p.stream);
  }
  pa_context_set_state_callback(p.ctx, nullptr, nullptr);
  pa_context_disconnect(p.ctx);
  pa_context_unref(p.ctx);
  pa_signal_done();
  pa_mainloop_free(p.loop);
  return ret;
}
