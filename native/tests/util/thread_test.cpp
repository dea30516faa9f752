/*
 * Tests the thread helpers. spawn_thread names the new thread for both the kernel and
 * current_thread_name, and its handle's join gives the function's value, true for a void function,
 * or an empty result when the function threw or panicked. Uncaught exceptions and panic calls
 * become a text description that is passed to the process-wide handler; set_panic_handler swaps
 * that handler and returns the old one. The or_abort and or_panic variants build their failure
 * text from the thread name. The death tests check that a thread failing to start, or a
 * std::terminate, is reported before the process ends.
 */
#include "util/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace auro {
namespace {

// Collects panic descriptions for the length of one test.
class PanicRecorder {
 public:
  // Keeps the previous handler so the destructor can restore it, leaving later tests unaffected.
  // The recording handler calls current_thread_name on the panicking thread, so each entry names
  // the thread that panicked.
  PanicRecorder() {
    previous_ = set_panic_handler([this](const std::string& d) {
      // The lock is needed because the handler runs on spawned threads while seen() reads from the
      // test thread.
      std::lock_guard lock(mutex_);
      seen_.push_back({current_thread_name(), d});
    });
  }
  ~PanicRecorder() { set_panic_handler(previous_); }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  PanicHandler previous_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

TEST(SpawnThread, ReturnsTheValueAndNamesTheThread) {
  auto handle = spawn_thread("asr", [] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf) + "/" + current_thread_name();
  });
  ASSERT_TRUE(handle.has_value()) << handle.error();
  auto value = handle->join();
  ASSERT_TRUE(value.has_value());
  // The name read back from the kernel and the one from current_thread_name must both equal asr.
  EXPECT_EQ(*value, "asr/asr");
}

TEST(SpawnThread, LongNamesAreCutForTheKernel) {
  auto handle = spawn_thread("a-very-long-thread-name", [] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf);
  });
  ASSERT_TRUE(handle.has_value());
  // The kernel keeps at most 15 characters plus the terminator, so the 23-character name is cut to
  // its first 15.
  EXPECT_EQ(handle->join().value_or(""), "a-very-long-thr");
}

TEST(SpawnThread, ExceptionBecomesPanicAndOnlyThatThreadEnds) {
  PanicRecorder recorder;
  auto handle = spawn_thread("capture", []() -> int { throw std::runtime_error("device lost"); });
  ASSERT_TRUE(handle.has_value());
  EXPECT_FALSE(handle->join().has_value());
  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "capture");
  // The description names the exception type and puts its what() text after a newline.
  EXPECT_EQ(seen[0].second, "panicked at an uncaught std::runtime_error:\ndevice lost");
}

TEST(SpawnThread, DeliberatePanicNamesItsPlace) {
  PanicRecorder recorder;
  int line = 0;
  auto handle = spawn_thread("topmost", [&] {
    // __LINE__ + 1 is the line of the panic call below. The description must start with this file
    // path and that line followed by a colon, and end with the message after a colon and newline.
    line = __LINE__ + 1;
    panic("window vanished");
  });
  ASSERT_TRUE(handle.has_value());
  EXPECT_FALSE(handle->join());
  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& d = seen[0].second;
  std::string place = "panicked at native/tests/util/thread_test.cpp:" + std::to_string(line) + ":";
  EXPECT_EQ(d.rfind(place, 0), 0u) << d;
  EXPECT_TRUE(d.ends_with(":\nwindow vanished")) << d;
}

TEST(SpawnThread, VoidFunctionThatReturnsJoinsTrue) {
  PanicRecorder recorder;
  bool ran = false;
  // An empty name is accepted. A void function that returns normally joins as true and reports no
  // panic.
  auto handle = spawn_thread("", [&] { ran = true; });
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(handle->join());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(recorder.seen().empty());
}

TEST(SpawnThread, NonStandardExceptionIsStillCaught) {
  PanicRecorder recorder;
  auto handle = spawn_thread("w", [] { throw 42; });
  ASSERT_TRUE(handle.has_value());
  EXPECT_FALSE(handle->join());
  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  // A thrown int carries no message, so the description says no message.
  EXPECT_EQ(seen[0].second, "panicked at an uncaught int:\nno message");
}

TEST(DescribePanic, NoExceptionIsABareTerminate) {
  // With no exception in flight, describe_panic falls back to a plain terminate description.
  EXPECT_EQ(describe_panic(nullptr),
            "panicked at std::terminate:\nterminate called without an active exception");
}

TEST(PanicHandler, SetReturnsThePreviousOne) {
  int calls = 0;
  auto first = set_panic_handler([&](const std::string&) { ++calls; });
  dispatch_panic("x");
  // Swapping the old handler back returns the one this test installed, and that handler still
  // works when called directly.
  auto mine = set_panic_handler(first);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(static_cast<bool>(mine));
  mine("y");
  EXPECT_EQ(calls, 2);
}

TEST(PanicHandler, ThrowingHandlerDoesNotEscape) {
  auto previous = set_panic_handler([](const std::string&) { throw std::logic_error("bad"); });
  // An exception thrown by the handler is swallowed inside dispatch_panic.
  EXPECT_NO_THROW(dispatch_panic("x"));
  set_panic_handler(previous);
}

// The main thread reports main without ever having been named by spawn_thread.
TEST(CurrentThreadName, MainThread) { EXPECT_EQ(current_thread_name(), "main"); }
TEST(SpawnThreadOrAbort, GivesAHandleToJoinOrDetach) {
  auto joined = spawn_thread_or_abort("capture", [] { return current_thread_name(); });
  EXPECT_EQ(joined.join(), std::optional<std::string>("capture"));
  std::atomic<bool> ran{false};
  // Even with an empty name, the handle stays joinable until it is joined.
  auto detached = spawn_thread_or_abort("", [&ran] { ran = true; });
  ASSERT_TRUE(detached.joinable());
  EXPECT_TRUE(detached.join());
  EXPECT_TRUE(ran);
}

TEST(SpawnThreadOrPanic, GivesAHandleAndNamesTheThreadInItsFailureText) {
  auto joined = spawn_thread_or_panic("topmost", [] { return current_thread_name(); });
  EXPECT_EQ(joined.join(), std::optional<std::string>("topmost"));
  // The failure text reads spawn NAME thread, with a generic phrase when the name is empty.
  EXPECT_EQ(detail::spawn_failure_text("topmost"), "spawn topmost thread");
  EXPECT_EQ(detail::spawn_failure_text(""), "failed to spawn thread");
}

TEST(SpawnThreadOrAbortDeathTest, AThreadThatCannotStartEndsTheProcessSayingWhich) {
  // The threadsafe style re-runs the test binary for each death check, so the process that dies
  // starts with a single thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::string_view name;
    std::string_view want;
  } cases[] = {
      {"capture", "spawn capture thread: Resource temporarily unavailable"},
      {"", "failed to spawn thread: Resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    // The expected stderr is the failure text built from the name, then a colon and the system
    // error text.
    EXPECT_DEATH(detail::abort_unspawned(c.name, "Resource temporarily unavailable"), std::string(c.want));
  }
}

// A terminate on a thread (here: an exception leaving a noexcept function)
// reaches the panic handler before the process ends.
TEST(TerminateHandlerDeathTest, TerminateIsDescribedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler prints to stderr, which is what EXPECT_DEATH matches, so the message shows the
  // terminate handler described the exception before the process ended.
  EXPECT_DEATH(
      {
        set_panic_handler([](const std::string& d) {
          std::fprintf(stderr, "HANDLED<%s>\n", d.c_str());
        });
        install_terminate_handler();
        auto handle = spawn_thread("asr", []() noexcept {
          // The throw leaves the noexcept lambda given to spawn_thread, so std::terminate runs
          // while the std::out_of_range is still the current exception.
          auto inner = [] { throw std::out_of_range("index 7"); };
          inner();
        });
        if (handle) handle->join();
      },
      "HANDLED<panicked at an uncaught std::out_of_range:\nindex 7>");
}

}  // namespace
}  // namespace auro
