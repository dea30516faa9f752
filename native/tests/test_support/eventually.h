// Polls a condition on the real clock, for tests that wait on threads and
// processes they do not drive (a sound server, a child program).
#pragma once

#include <chrono>
#include <thread>

namespace auro::test {

// True as soon as `pred` holds; false when it still does not after `limit`.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace auro::test
