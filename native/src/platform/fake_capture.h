// A scripted sound system and process table for tests and benchmarks: output
// devices, playback sessions, and clients that accept some formats, fail on
// start, and deliver queued packets. Thread-safe: a test may queue packets
// while a capture thread reads them.
#pragma once

#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/backend.h"
#include "util/clock.h"
#include "audio/processes.h"

namespace auro {

// How the clients of one device or process behave.
struct FakeSourceScript {
  std::vector<StreamFormat> accepts{{48000, 2}};  // other formats are refused
  std::string refusal = "format refused";
  std::optional<std::string> open_error;   // the opener itself fails
  std::optional<std::string> start_error;  // start() fails
  std::deque<std::vector<float>> packets;  // interleaved samples, one packet each
  std::optional<std::string> read_error;   // given once the packets have run out
  std::function<void()> on_open;           // runs each time the opener is called
};

class FakeAudio : public std::enable_shared_from_this<FakeAudio> {
 public:
  // Setup (also while a capture runs).
  void set_endpoints(EndpointList list);
  void set_endpoints_error(std::optional<std::string> error);
  void set_sessions(std::vector<AudioSession> sessions);
  void set_device(const std::string& id, std::optional<std::string> name, FakeSourceScript script);
  void set_process(std::uint32_t pid, FakeSourceScript script);
  void push_packet(const std::string& device_id, std::vector<float> interleaved);
  void push_process_packet(std::uint32_t pid, std::vector<float> interleaved);

  // What the clients saw.
  std::vector<StreamFormat> offered(const std::string& source) const;  // "dev:<id>" / "pid:<n>"
  int stops() const;
  int backends_made() const;

  // A backend over this sound system (each call a fresh one).
  std::unique_ptr<AudioBackend> make_backend();
  AudioBackendFactory factory();

  // Used by the fake backend and clients.
  struct Source {
    FakeSourceScript script;
    std::optional<std::string> name;
    std::vector<StreamFormat> offered;
  };
  mutable std::mutex mu;
  EndpointList endpoints;
  std::optional<std::string> endpoints_error;
  std::vector<AudioSession> sessions;
  std::map<std::string, Source> sources;
  int stop_count = 0;
  int backend_count = 0;
};

// Processes with explicit parents; `exists` answers for ids marked alive.
class FakeProcessTable : public ProcessTable {
 public:
  void set(std::vector<ProcessInfo> processes);
  void set_alive(std::set<std::uint32_t> pids);
  void set_own_pid(std::uint32_t pid);
  std::vector<ProcessInfo> snapshot() override;
  bool exists(std::uint32_t pid) override;
  std::uint32_t own_pid() override;

 private:
  std::mutex mu_;
  std::vector<ProcessInfo> processes_;
  std::set<std::uint32_t> alive_;
  std::uint32_t own_ = 1;
};

// Time that moves only when slept; each sleep runs the hook (if any) first.
class FakeClock : public Clock {
 public:
  time_point now() override;
  void sleep_for(std::chrono::milliseconds d) override;
  // Called with the number of sleeps so far (1 for the first).
  std::function<void(int)> on_sleep;
  int sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<std::int64_t> now_ms_{0};
  std::atomic<int> sleeps_{0};
};

}  // namespace auro
