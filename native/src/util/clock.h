// Monotonic time and sleeping, injected so tests of the capture, the watcher
// and the speech engine run at once and deterministically.
#pragma once

#include <chrono>

namespace auro {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The real steady clock and thread sleep; shared, thread-safe.
Clock& real_clock();

}  // namespace auro
