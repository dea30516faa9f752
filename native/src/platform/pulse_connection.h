// One connection to the PulseAudio server on a threaded main loop of its own.
// Every pa_* call on it is made with lock() held (callbacks run with it held
// already). Waits are bounded by a time-out and an optional cancel flag, so
// opening never hangs on a stalled server.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.h"

namespace auro {

// "PulseAudio returned an error: <text> (0x0000000C)".
std::string pulse_error_text(int code);

inline constexpr std::chrono::milliseconds kPulseTimeout{5000};

class PulseConnection {
 public:
  // Connects (no autospawn) and waits until the context is ready.
  static Result<std::shared_ptr<PulseConnection>> connect(const std::atomic<bool>* cancel);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  pa_context* context() const { return ctx_; }
  const std::atomic<bool>* cancel() const { return cancel_; }

  // With the lock held: waits until `done` holds, the time-out passes, the
  // cancel flag is set or the context fails. Returns with the lock held.
  Status wait_locked(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = kPulseTimeout);
  // With the lock held: waits for an operation to finish (and unrefs it).
  Status wait_op_locked(pa_operation* op);
  // The context's last error as text.
  std::string last_error() const;
  bool failed() const;

  // Lock held: lets go of a record or playback stream that we no longer
  // want. One that the server is still creating is disconnected as soon as it
  // is made, so that nothing we gave up on stays connected on the server.
  void retire(pa_stream* s);

  // Sink-input events go to every registered listener (mainloop thread).
  using Listener = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;
  int add_listener(Listener l);  // lock held
  void remove_listener(int id);  // lock held

 private:
  PulseConnection() = default;
  static void on_event(pa_context*, pa_subscription_event_type_t t, std::uint32_t idx, void* self);
  static void on_retired_state(pa_stream* s, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  const std::atomic<bool>* cancel_ = nullptr;
  std::vector<std::pair<int, Listener>> listeners_;
  std::vector<pa_stream*> retired_;  // each holds one reference until it has ended
  int next_listener_ = 1;
  bool subscribed_ = false;
};

}  // namespace auro
