// An EventSink that keeps every event it is given, for assertions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/events.h"

namespace auro::test {

struct SentEvent {
  std::string label;  // empty: to every window
  std::string name;
  nlohmann::json payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({"", std::string(event), payload});
    changed_.notify_all();
  }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(label), std::string(event), payload});
    changed_.notify_all();
  }
  // Waits until `pred(events)` holds; false after `timeout`.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  // Waits until an event `name` with `payload` has been sent.
  bool wait_for_event(const std::string& name, const nlohmann::json& payload) {
    return wait_for([&](const std::vector<SentEvent>& all) {
      for (const auto& e : all) {
        if (e.name == name && e.payload == payload) return true;
      }
      return false;
    });
  }
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Payloads of the events with this name, in order.
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

}  // namespace auro::test
