/*
 * Turns an exception that escapes a thread's function into a one-line "panicked at" description
 * and hands it to one process-wide handler shared by all threads. run_guarded names the thread in
 * thread-local state and catches whatever its body throws. describe_panic rethrows the stored
 * exception to pick the text by its type. dispatch_panic copies the handler under g_handler_mutex
 * and calls it outside the lock. install_terminate_handler puts on_terminate in front of the
 * earlier terminate handler; t_in_terminate stops a second terminate on the same thread from
 * describing again and lets handlers see that the process is about to end.
 */
#include "util/thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace auro {
namespace {

// Set only by run_guarded for a non-empty name. It holds the full name, while the kernel copy is
// cut to 15 bytes.
thread_local std::string t_name;
thread_local bool t_named = false;
// Set once on_terminate starts and never cleared. panic_is_fatal reads it, and a terminate raised
// from inside the handler goes straight to the earlier handler.
thread_local bool t_in_terminate = false;

std::mutex g_handler_mutex;
// Read and written only under g_handler_mutex.
std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_terminate_once;

// Builds the whole line first and writes it with a single fwrite, so another stdio write to stderr
// cannot land inside it. For example, a thread named "audio" gets "thread 'audio' panicked at
// ...\n".
void default_handler(const std::string& description) {
  std::string line = "thread '" + current_thread_name() + "' " + description + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A function-local static, so the default handler is in place on first use whatever the order of
// static initialisation. Both callers touch it only while holding g_handler_mutex.
PanicHandler& handler_slot() {
  static PanicHandler handler = default_handler;
  return handler;
}

// A status of 0 means success. On any failure the mangled text comes back unchanged, and free on a
// null result does nothing. For example, "St13runtime_error" gives "std::runtime_error".
std::string demangle(const char* mangled) {
  int status = 0;
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && out) ? out : mangled;
  std::free(out);
  return name;
}

// Build paths are absolute; a report only needs the path inside the project.
std::string_view project_path(std::string_view file) {
  // rfind takes the last "/native/". For example, "/build/x/native/src/a.cpp" gives
  // "native/src/a.cpp", and a path without that segment is returned whole.
  auto at = file.rfind("/native/");
  return at == std::string_view::npos ? file : file.substr(at + 1);
}

// The earlier handler is copied under the lock and the lock is released before dispatch_panic,
// which takes the same non-recursive mutex.
[[noreturn]] void on_terminate() {
  std::terminate_handler previous;
  {
    std::lock_guard lock(g_handler_mutex);
    previous = g_previous_terminate;
  }
  if (!t_in_terminate) {
    t_in_terminate = true;
    // current_exception is null for a bare std::terminate, and describe_panic then gives its
    // "without an active exception" text.
    dispatch_panic(describe_panic(std::current_exception()));
  }
  if (previous) previous();
  // Reached only if the earlier handler returns or there was none, so the function never returns.
  std::abort();
}

}  // namespace

Panic::Panic(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

std::string describe_panic(std::exception_ptr failure) {
  if (!failure) return "panicked at std::terminate:\nterminate called without an active exception";
  try {
    // Rethrowing is the way to recover the static type of the exception, and the catch order picks
    // the format.
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    const auto& w = p.where();
    // For example, "panicked at native/src/x.cpp:12:5:\nbad state".
    return "panicked at " + std::string(project_path(w.file_name())) + ":" +
           std::to_string(w.line()) + ":" + std::to_string(w.column()) + ":\n" + p.what();
  } catch (const std::exception& e) {
    return "panicked at an uncaught " + demangle(typeid(e).name()) + ":\n" + e.what();
  } catch (...) {
    // For a value that is not a std::exception, such as a thrown int, this gives the type of the
    // exception in flight, so the text names "int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "panicked at an uncaught " + (type ? demangle(type->name()) : std::string("exception")) +
           ":\nno message";
  }
}

PanicHandler set_panic_handler(PanicHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  // The old handler is moved out before the slot is refilled. A null handler puts the default
  // back, so the slot is never empty and dispatch_panic calls it without checking.
  PanicHandler previous = std::move(handler_slot());
  handler_slot() = handler ? std::move(handler) : PanicHandler(default_handler);
  return previous;
}

void dispatch_panic(const std::string& description) {
  PanicHandler handler;
  {
    std::lock_guard lock(g_handler_mutex);
    // The handler is copied under the lock and called outside it, so a handler may call
    // set_panic_handler itself, and several threads can run it at once.
    handler = handler_slot();
  }
  try {
    // Any exception from the handler is swallowed, so a failing handler cannot raise a new failure
    // inside run_guarded or on_terminate.
    handler(description);
  } catch (...) {
  }
}

void install_terminate_handler() {
  // call_once matters here. A second set_terminate would store on_terminate as its own
  // predecessor, and previous() would then call itself without end.
  std::call_once(g_terminate_once, [] {
    std::lock_guard lock(g_handler_mutex);
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

bool panic_is_fatal() { return t_in_terminate; }

std::string current_thread_name() {
  if (t_named) return t_name;
  // gettid equals getpid only for the thread group leader, which is the process's first thread.
  if (::gettid() == ::getpid()) return "main";
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0') return buf;
  return "unnamed";
}

namespace detail {

bool run_guarded(const std::string& name, const std::function<void()>& body) {
  if (!name.empty()) {
    t_name = name;
    t_named = true;
    // The kernel refuses names longer than 15 bytes plus the terminator, hence the cut. t_name
    // keeps the full name for reports.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  }
  try {
    body();
    return true;
  } catch (abi::__forced_unwind&) {
    // Thread cancellation must finish unwinding; it is not a panic.
    throw;
  } catch (...) {
    // The thread's function ends here. Returning false lets spawn_thread leave the result slot
    // empty.
    dispatch_panic(describe_panic(std::current_exception()));
    return false;
  }
}

Result<std::thread> start_thread(std::function<void()> entry) {
  try {
    // The std::thread constructor reports a thread that cannot be created by throwing
    // std::system_error, which is caught here and turned into a failed Result.
    return std::thread(std::move(entry));
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

std::string spawn_failure_text(std::string_view name) {
  // For example, "audio" gives "spawn audio thread".
  return name.empty() ? std::string("failed to spawn thread") : "spawn " + std::string(name) + " thread";
}

void abort_unspawned(std::string_view name, std::string_view error) {
  // The line is built whole before writing, and abort then ends the process without running the
  // terminate handler or exit-time cleanup.
  const std::string line = spawn_failure_text(name) + ": " + std::string(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail
}  // namespace auro
