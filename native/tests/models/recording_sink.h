// An EventSink that keeps every event and lets a test wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/events.h"

namespace auro::test {

struct Emitted {
  std::string label;  // empty: to every window
  std::string event;
  nlohmann::json payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    add({"", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override {
    add({std::string(label), std::string(event), payload});
  }

  std::vector<Emitted> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until some event satisfies `pred`; false after `timeout`.
  bool wait_for(const std::function<bool(const Emitted&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }

 private:
  void add(Emitted e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> events_;
};

}  // namespace auro::test
