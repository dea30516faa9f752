// Time as the capture and the watcher see it, injected so tests run at once.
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
