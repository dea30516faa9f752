// An EventSink that keeps every event it is given, for assertions.
#pragma once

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
  }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(label), std::string(event), payload});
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
  std::vector<SentEvent> events_;
};

}  // namespace auro::test
