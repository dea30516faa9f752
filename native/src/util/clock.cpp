/*
 * Provides the process-wide Clock, backed by std::chrono::steady_clock and
 * std::this_thread::sleep_for.
 */
#include "util/clock.h"

#include <thread>

namespace auro {
namespace {

class RealClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& real_clock() {
  // A function-local static is built once, on the first call, even when several threads call at
  // once.
  static RealClock clock;
  return clock;
}

}  // namespace auro
