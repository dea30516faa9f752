/*
 * Owns a threaded mainloop and a context on it; `connect` creates both, starts the loop and waits
 * for the context to be ready. Callers hold `lock()` around every use of the context, and waits
 * let go of the lock in 2 ms steps so the mainloop thread can run callbacks. Streams handed to
 * `retire` are disconnected and released, or kept until they settle when still being created. One
 * subscription to sink-input events fans out to registered listeners.
 */
#include "platform/pulse_connection.h"

#include <cctype>
#include <cstdio>
#include "audio/text.h"
#include <thread>

namespace auro {

// Trailing whitespace is trimmed and the code is appended in hex; with no text the message is just
// the hex, such as "PulseAudio returned an error: (0x00000003)" for code 3.
std::string pulse_error_text(int code) {
  const char* s = pa_strerror(code);
  std::string text = s ? s : "";
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  char hex[16];
  std::snprintf(hex, sizeof hex, "(0x%08X)", static_cast<unsigned>(code));
  return "PulseAudio returned an error: " + (text.empty() ? hex : text + " " + std::string(hex));
}

// Every early return hands back the partly built connection to the shared pointer, whose
// destructor frees what was made; NOAUTOSPAWN keeps a missing server from being started.
Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(const std::atomic<bool>* cancel) {
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  c->cancel_ = cancel;
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return fail(pulse_error_text(PA_ERR_INTERNAL));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Auro");
  c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), "Auro", props);
  pa_proplist_free(props);
  if (!c->ctx_) return fail(pulse_error_text(PA_ERR_INTERNAL));
  if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(c->last_error());
  if (pa_threaded_mainloop_start(c->loop_) < 0) return fail(pulse_error_text(PA_ERR_INTERNAL));
  c->lock();
  auto ready = c->wait_locked([&] { return pa_context_get_state(c->ctx_) == PA_CONTEXT_READY; });
  c->unlock();
  if (!ready) return fail(ready.error());
  return c;
}

PulseConnection::~PulseConnection() {
  // The loop is stopped first, so no callback runs while streams and the context are torn down.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  // The server drops every stream of a client that leaves.
  for (auto* s : retired_) {
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_unref(s);
  }
  if (ctx_) {
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::failed() const {
  const auto st = pa_context_get_state(ctx_);
  return st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED;
}

// An errno of 0 is reported as a terminated connection.
std::string PulseConnection::last_error() const {
  int e = ctx_ ? pa_context_errno(ctx_) : PA_ERR_INTERNAL;
  return pulse_error_text(e ? e : PA_ERR_CONNECTIONTERMINATED);
}

// Checks the condition before anything else; then failure, cancel and deadline in turn, with a
// cancel reported as a timeout.
Status PulseConnection::wait_locked(const std::function<bool()>& done,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (failed()) return fail(last_error());
    if (cancel_ && cancel_->load()) return fail(pulse_error_text(PA_ERR_TIMEOUT));
    if (std::chrono::steady_clock::now() > deadline) return fail(pulse_error_text(PA_ERR_TIMEOUT));
    unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock();
  }
  return {};
}

// A failed or cancelled operation is cancelled, so its callback cannot write into the caller's
// output, often a local, after this returns.
Status PulseConnection::wait_op_locked(pa_operation* op) {
  if (!op) return fail(last_error());
  auto st = wait_locked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  if (st && pa_operation_get_state(op) == PA_OPERATION_CANCELLED) st = fail(last_error());
  if (!st) pa_operation_cancel(op);
  pa_operation_unref(op);
  return st;
}

// Read and write callbacks are cleared at once so no more data reaches the owner; a ready stream
// is disconnected before it is released.
void PulseConnection::retire(pa_stream* s) {
  pa_stream_set_read_callback(s, nullptr, nullptr);
  pa_stream_set_write_callback(s, nullptr, nullptr);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
      pa_stream_disconnect(s);
      break;
    case PA_STREAM_CREATING:
      // Disconnecting now would be refused: the server has not yet told the
      // stream's channel, and would make the stream later all the same.
      pa_stream_set_state_callback(s, &PulseConnection::on_retired_state, this);
      retired_.push_back(s);
      return;
    default:
      break;
  }
  pa_stream_set_state_callback(s, nullptr, nullptr);
  pa_stream_unref(s);
}

// A stream that becomes ready is disconnected, and its failed or terminated state, which follows,
// releases it.
void PulseConnection::on_retired_state(pa_stream* s, void* self) {
  auto* c = static_cast<PulseConnection*>(self);
  const auto st = pa_stream_get_state(s);
  if (st == PA_STREAM_READY) {
    pa_stream_disconnect(s);
    return;
  }
  if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
  pa_stream_set_state_callback(s, nullptr, nullptr);
  std::erase(c->retired_, s);
  pa_stream_unref(s);  // libpulse holds its own reference while it calls us
}

void PulseConnection::on_event(pa_context*, pa_subscription_event_type_t t, std::uint32_t idx,
                               void* self) {
  auto* c = static_cast<PulseConnection*>(self);
  // A listener may remove itself while called: walk a copy.
  auto copy = c->listeners_;
  for (auto& [id, l] : copy) l(t, idx);
}

// The subscription is made with the first listener only, and its operation is not waited for; ids
// count up from `next_listener_`.
int PulseConnection::add_listener(Listener l) {
  if (!subscribed_) {
    pa_context_set_subscribe_callback(ctx_, &PulseConnection::on_event, this);
    if (auto* op = pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
      pa_operation_unref(op);
    subscribed_ = true;
  }
  listeners_.emplace_back(next_listener_, std::move(l));
  return next_listener_++;
}

// An unknown id changes nothing.
void PulseConnection::remove_listener(int id) {
  std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
}

}  // namespace auro
