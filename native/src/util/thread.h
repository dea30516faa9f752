// Threads that never take the process down with them. Every thread the core
// starts goes through spawn_thread: a failure that escapes the thread's
// function (a "panic") is described, handed to the process-wide panic handler
// (log line and error report once reporting is set up) and then only that
// thread ends. A caller that joins it sees the failure as an empty result.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace auro {

// A deliberate panic: a broken invariant that this thread cannot go on from.
// Carries where it was raised, so the description can name the place.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// Throws Panic; the thread guard turns it into a panic report.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The text of a panic: "panicked at <place>:\n<message>". For a Panic the place
// is file:line:column (file from "native/" on); for any other exception it is
// its type, for no exception (a bare std::terminate) it is "std::terminate".
std::string describe_panic(std::exception_ptr failure);

// Receives the description of every panic. Called on the panicking thread,
// possibly while another thread is inside the handler; must not throw (a
// throwing handler's exception is swallowed).
using PanicHandler = std::function<void(const std::string& description)>;

// Installs `handler` for all threads and returns the one it replaces. The
// initial handler writes "thread '<name>' <description>" to standard error.
PanicHandler set_panic_handler(PanicHandler handler);

// Hands `description` to the installed handler.
void dispatch_panic(const std::string& description);

// Makes std::terminate (an exception leaving the main thread, a noexcept
// violation, ...) hand its description to the panic handler first and then
// run the terminate handler that was installed before (which ends the
// process). Idempotent; the first call takes the previous handler.
void install_terminate_handler();

// True on a thread whose panic handler runs for std::terminate: the process
// ends right after the handler, so the handler must finish its work before
// returning (no hand-off to other threads).
bool panic_is_fatal();

// The name this thread was given by spawn_thread, "main" for the process's
// first thread, else the kernel's thread name.
std::string current_thread_name();

namespace detail {
// Runs `body` behind the panic guard on the calling thread, after naming the
// thread (empty name: the thread keeps its inherited name). True when `body`
// returned, false when it panicked.
bool run_guarded(const std::string& name, const std::function<void()>& body);
Result<std::thread> start_thread(std::function<void()> entry);
// What a thread that cannot start is reported with: "spawn <name> thread"
// for a named thread, "failed to spawn thread" for an unnamed one.
std::string spawn_failure_text(std::string_view name);
// Writes spawn_failure_text(name), ": " and the system's `error` to standard
// error, then aborts.
[[noreturn]] void abort_unspawned(std::string_view name, std::string_view error);
}  // namespace detail

// Handle of a spawned thread. Move-only. Dropping a handle that was neither
// joined nor detached detaches the thread.
template <class T>
class JoinHandle {
 public:
  // What join() gives: the function's value, or nothing when it panicked.
  // For a void function: true when it returned, false when it panicked.
  using Joined = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  JoinHandle() = default;
  JoinHandle(std::thread thread, std::shared_ptr<std::optional<Joined>> slot)
      : thread_(std::move(thread)), slot_(std::move(slot)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(other.thread_);
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~JoinHandle() {
    if (thread_.joinable()) thread_.detach();
  }

  bool joinable() const { return thread_.joinable(); }

  // Waits for the thread to end. Call at most once.
  Joined join() {
    thread_.join();
    if (slot_ && slot_->has_value()) return std::move(**slot_);
    return Joined{};
  }

  void detach() { thread_.detach(); }

 private:
  std::thread thread_;
  std::shared_ptr<std::optional<Joined>> slot_;
};

// Starts `fn` on a new thread named `name` (pthread names keep 15 bytes; an
// empty name leaves the thread unnamed), behind the panic guard. Fails with
// the system's text when the thread cannot be created.
template <class F>
auto spawn_thread(std::string name, F&& fn) -> Result<JoinHandle<std::invoke_result_t<std::decay_t<F>>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  using Handle = JoinHandle<T>;
  auto slot = std::make_shared<std::optional<typename Handle::Joined>>();
  auto entry = [name = std::move(name), fn = std::forward<F>(fn), slot]() mutable {
    std::optional<typename Handle::Joined> value;
    bool ok = detail::run_guarded(name, [&] {
      if constexpr (std::is_void_v<T>) {
        fn();
      } else {
        value.emplace(std::optional<T>(fn()));
      }
    });
    if constexpr (std::is_void_v<T>) {
      slot->emplace(ok);
    } else if (ok) {
      *slot = std::move(value);
    }
  };
  auto thread = detail::start_thread(std::move(entry));
  if (!thread) return fail(thread.error());
  return Handle(std::move(*thread), std::move(slot));
}

// spawn_thread for a thread the program cannot go on without: when the
// thread cannot be created, the process ends (abort) after writing
// detail::spawn_failure_text and the system's reason to standard error.
template <class F>
auto spawn_thread_or_abort(std::string name, F&& fn) -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
  std::string label = name;
  auto handle = spawn_thread(std::move(name), std::forward<F>(fn));
  if (!handle) detail::abort_unspawned(label, handle.error());
  return std::move(*handle);
}

// spawn_thread for a thread whose failure to start breaks the caller's work:
// it panics with detail::spawn_failure_text, placed at the caller, so the
// caller's thread ends (the process, on the main thread) through the panic
// handler.
template <class F>
auto spawn_thread_or_panic(std::string name, F&& fn, std::source_location where = std::source_location::current())
    -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
  std::string label = name;
  auto handle = spawn_thread(std::move(name), std::forward<F>(fn));
  if (!handle) panic(detail::spawn_failure_text(label), where);
  return std::move(*handle);
}

}  // namespace auro
