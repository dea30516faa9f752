// A listening application over the scripted sound system: an engine that
// records what it receives, events and tooltips recorded, time that runs
// fast (each sleep advances the clock by its length but waits only 1 ms).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/listening.h"
#include "platform/fake_capture.h"
#include "test_support/temp_dir.h"

namespace auro::test {

class FastClock : public Clock {
 public:
  time_point now() override { return time_point(std::chrono::milliseconds(ms_.load())); }
  void sleep_for(std::chrono::milliseconds d) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ms_ += d.count();
  }

 private:
  std::atomic<std::int64_t> ms_{0};
};

class Recorder : public EventSink {
 public:
  void emit(std::string_view event, const EventPayload& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), nlohmann::json(payload));
  }
  void emit_to(std::string_view, std::string_view event, const EventPayload& payload) override {
    emit(event, payload);
  }
  std::vector<nlohmann::json> listen() {
    std::lock_guard lock(mu);
    std::vector<nlohmann::json> out;
    for (auto& [e, p] : events)
      if (e == "listen") out.push_back(p);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

struct Rig {
  TempDir dir;
  Auro auro{dir.path() / "settings.json", dir.path() / "models", nlohmann::json::object()};
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeProcessTable> procs = std::make_shared<FakeProcessTable>();
  FastClock clock;
  Recorder events;
  std::mutex mu;
  bool engine_on = true;
  bool engine_gone = false;  // the engine's channel refuses audio (its load failed)
  int resets = 0;
  std::size_t samples = 0;
  std::vector<std::string> tooltips;
  std::vector<std::pair<std::string, std::string>> reports;
  AppHandle app;

  // Events go to `sink` when one is given, to `events` otherwise.
  explicit Rig(EventSink* sink = nullptr) {
    ListeningEnv env;
    env.events = sink ? sink : &events;
    env.engine = [this]() -> std::optional<EngineAudio> {
      std::lock_guard lock(mu);
      if (!engine_on) return std::nullopt;
      return EngineAudio{[this](std::vector<float> c) {
                           std::lock_guard l(mu);
                           if (engine_gone) return false;
                           samples += c.size();
                           return true;
                         },
                         [this] {
                           std::lock_guard l(mu);
                           ++resets;
                           return true;
                         }};
    };
    env.report_error = [this](std::string_view kind, const std::string& msg) {
      std::lock_guard lock(mu);
      reports.emplace_back(std::string(kind), msg);
    };
    env.set_tooltip = [this](const std::string& t) {
      std::lock_guard lock(mu);
      tooltips.push_back(t);
    };
    auto a = audio;
    env.capture_backend = [a](const std::atomic<bool>*) { return a->make_backend(); };
    env.list_backend = audio->factory();
    env.processes = procs;
    env.clock = &clock;
    app = std::make_shared<ListeningApp>(auro, std::move(env));
  }
  ~Rig() {
    stop_capture(*app);
    // Watchers end at their next check once nothing is awaited; capture
    // threads that ended by themselves let go of the handle when done.
    for (int i = 0; i < 5000 && (app->watchers.load() > 0 || app.use_count() > 1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string tooltip() {
    std::lock_guard lock(mu);
    return tooltips.empty() ? "" : tooltips.back();
  }
  template <class F>
  bool eventually(F pred, int ms = 10000) {
    for (int i = 0; i < ms; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
  bool capturing() {
    return auro.capture.with([](const std::optional<CaptureRecord>& r) { return r.has_value(); });
  }
};

inline FakeSourceScript mono16k() {
  FakeSourceScript s;
  s.accepts = {{16000, 1}};
  return s;
}

}  // namespace auro::test
