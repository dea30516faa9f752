// An EventSink that keeps every event it is given, for assertions, and lets a
// test wait for the events a background thread sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/events.h"

namespace auro::test {

struct Emitted {
  std::string label;  // empty: to every window
  std::string event;
  EventPayload payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const EventPayload& payload) override {
    add({"", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event,
               const EventPayload& payload) override {
    add({std::string(label), std::string(event), payload});
  }

  std::vector<Emitted> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Payloads of the events with this name, in order, as plain JSON.
  std::vector<nlohmann::json> payloads(const std::string& event) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_) {
      if (e.event == event) out.emplace_back(e.payload);
    }
    return out;
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.event);
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until `pred` holds for the events so far; false after `timeout`.
  bool wait_until(const std::function<bool(const std::vector<Emitted>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

  // Waits until some event satisfies `pred`; false after `timeout`.
  bool wait_for(const std::function<bool(const Emitted&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return wait_until(
        [&](const std::vector<Emitted>& all) {
          for (const auto& e : all)
            if (pred(e)) return true;
          return false;
        },
        timeout);
  }

  // Waits until an event `name` with `payload` has been sent.
  bool wait_for_event(const std::string& name, const nlohmann::json& payload) const {
    return wait_for([&](const Emitted& e) { return e.event == name && nlohmann::json(e.payload) == payload; });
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
