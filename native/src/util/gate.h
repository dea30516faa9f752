// A one-way gate: closed until open() is called once, after which every
// wait() returns at once. Any thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace auro {

class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace auro
