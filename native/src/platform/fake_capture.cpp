/*
 * Implements the scripted sound system and process table declared in the header. All FakeAudio
 * state sits under one mutex, with sources keyed "dev:<id>" or "pid:<n>". Each backend from
 * make_backend shares that state through a shared_ptr, and its open creates a FakeClient bound to
 * one source key. Clients record the formats they are offered, follow the script's refusals and
 * errors, pop queued packets and count stops. FakeAudio must already be owned by a shared_ptr
 * before make_backend or factory is called, because both use shared_from_this.
 */
#include "platform/fake_capture.h"

#include <algorithm>
#include <cstring>

namespace auro {
namespace {

class FakeClient : public AudioClient {
 public:
  FakeClient(std::shared_ptr<FakeAudio> audio, std::string source)
      : audio_(std::move(audio)), source_(std::move(source)) {}

  Status initialize(StreamFormat format) override {
    std::lock_guard lock(audio_->mu);
    // The format is recorded before the check, so offered() also lists refused formats.
    auto& src = audio_->sources[source_];
    src.offered.push_back(format);
    const auto& acc = src.script.accepts;
    // Formats must equal an accepted one exactly; the default script accepts only {48000, 2}.
    if (std::find(acc.begin(), acc.end(), format) == acc.end()) return fail(src.script.refusal);
    return {};
  }
  Status start() override {
    std::lock_guard lock(audio_->mu);
    const auto& s = audio_->sources[source_].script;
    if (s.start_error) return fail(*s.start_error);
    return {};
  }
  Result<std::size_t> next_packet(std::vector<std::byte>& out) override {
    std::lock_guard lock(audio_->mu);
    auto& s = audio_->sources[source_].script;
    if (s.packets.empty()) {
      // read_error is never cleared, so every read after the queue runs dry returns it; with no
      // read_error, an empty queue reads as 0.
      if (s.read_error) return fail(*s.read_error);
      return 0;
    }
    std::vector<float> p = std::move(s.packets.front());
    s.packets.pop_front();
    // Samples are appended as raw float bytes in host order, so a packet of 2 floats adds 8 bytes
    // and returns 2.
    const auto* b = reinterpret_cast<const std::byte*>(p.data());
    out.insert(out.end(), b, b + p.size() * sizeof(float));
    return p.size();  // callers only test for zero
  }
  void stop() override {
    std::lock_guard lock(audio_->mu);
    // One counter is shared by every client of every backend over this FakeAudio.
    ++audio_->stop_count;
  }

 private:
  std::shared_ptr<FakeAudio> audio_;
  std::string source_;
};

class FakeBackend : public AudioBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeAudio> audio) : audio_(std::move(audio)) {}

  Result<EndpointList> output_endpoints() override {
    std::lock_guard lock(audio_->mu);
    if (audio_->endpoints_error) return fail(*audio_->endpoints_error);
    return audio_->endpoints;
  }
  Result<std::vector<AudioSession>> sessions() override {
    std::lock_guard lock(audio_->mu);
    // sessions() also fails whenever endpoints_error is set.
    if (audio_->endpoints_error) return fail(*audio_->endpoints_error);
    return audio_->sessions;
  }
  Result<std::optional<std::string>> device_name(const std::string& id) override {
    std::lock_guard lock(audio_->mu);
    // A device set without a name gives an empty optional, while an id never set fails.
    auto it = audio_->sources.find("dev:" + id);
    if (it == audio_->sources.end()) return fail("no such device");
    return it->second.name;
  }
  Result<std::unique_ptr<AudioClient>> open_device(const std::string& id) override {
    return open("dev:" + id);
  }
  Result<std::unique_ptr<AudioClient>> open_process_tree(std::uint32_t pid) override {
    return open("pid:" + std::to_string(pid));
  }

 private:
  Result<std::unique_ptr<AudioClient>> open(const std::string& source) {
    // The hook is copied under the lock and run outside it, so on_open can call FakeAudio setters,
    // which lock mu, without a deadlock.
    std::function<void()> hook;
    {
      std::lock_guard lock(audio_->mu);
      auto it = audio_->sources.find(source);
      if (it == audio_->sources.end()) return fail("no such source");
      hook = it->second.script.on_open;
    }
    if (hook) hook();
    {
      std::lock_guard lock(audio_->mu);
      // The script is read again after the hook, so a hook that sets open_error or replaces the
      // device changes the result of this same open.
      const auto& script = audio_->sources[source].script;
      if (script.open_error) return fail(*script.open_error);
    }
    return std::unique_ptr<AudioClient>(std::make_unique<FakeClient>(audio_, source));
  }
  std::shared_ptr<FakeAudio> audio_;
};

}  // namespace

void FakeAudio::set_endpoints(EndpointList list) {
  std::lock_guard lock(mu);
  endpoints = std::move(list);
}
void FakeAudio::set_endpoints_error(std::optional<std::string> error) {
  std::lock_guard lock(mu);
  endpoints_error = std::move(error);
}
void FakeAudio::set_sessions(std::vector<AudioSession> s) {
  std::lock_guard lock(mu);
  sessions = std::move(s);
}
void FakeAudio::set_device(const std::string& id, std::optional<std::string> name,
                           FakeSourceScript script) {
  std::lock_guard lock(mu);
  // Setting a device again replaces its script and clears its offered history.
  sources["dev:" + id] = Source{std::move(script), std::move(name), {}};
}
void FakeAudio::set_process(std::uint32_t pid, FakeSourceScript script) {
  std::lock_guard lock(mu);
  sources["pid:" + std::to_string(pid)] = Source{std::move(script), std::nullopt, {}};
}
void FakeAudio::push_packet(const std::string& device_id, std::vector<float> interleaved) {
  std::lock_guard lock(mu);
  // An id not set yet gets a default script holding this packet.
  sources["dev:" + device_id].script.packets.push_back(std::move(interleaved));
}
void FakeAudio::push_process_packet(std::uint32_t pid, std::vector<float> interleaved) {
  std::lock_guard lock(mu);
  sources["pid:" + std::to_string(pid)].script.packets.push_back(std::move(interleaved));
}
std::vector<StreamFormat> FakeAudio::offered(const std::string& source) const {
  std::lock_guard lock(mu);
  auto it = sources.find(source);
  // An unknown key gives an empty list.
  return it == sources.end() ? std::vector<StreamFormat>{} : it->second.offered;
}
int FakeAudio::stops() const {
  std::lock_guard lock(mu);
  return stop_count;
}
int FakeAudio::backends_made() const {
  std::lock_guard lock(mu);
  return backend_count;
}
std::unique_ptr<AudioBackend> FakeAudio::make_backend() {
  {
    std::lock_guard lock(mu);
    ++backend_count;
  }
  return std::make_unique<FakeBackend>(shared_from_this());
}
AudioBackendFactory FakeAudio::factory() {
  auto self = shared_from_this();
  // The lambda holds a shared_ptr, which keeps this FakeAudio alive, and each call makes a new
  // backend and counts it.
  return [self] { return self->make_backend(); };
}

void FakeProcessTable::set(std::vector<ProcessInfo> processes) {
  std::lock_guard lock(mu_);
  processes_ = std::move(processes);
}
void FakeProcessTable::set_alive(std::set<std::uint32_t> pids) {
  std::lock_guard lock(mu_);
  alive_ = std::move(pids);
}
void FakeProcessTable::set_own_pid(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  own_ = pid;
}
std::vector<ProcessInfo> FakeProcessTable::snapshot() {
  std::lock_guard lock(mu_);
  return processes_;
}
bool FakeProcessTable::exists(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  return alive_.contains(pid);
}
std::uint32_t FakeProcessTable::own_pid() {
  std::lock_guard lock(mu_);
  return own_;
}

FakeClock::time_point FakeClock::now() {
  return time_point(std::chrono::milliseconds(now_ms_.load()));
}
void FakeClock::sleep_for(std::chrono::milliseconds d) {
  // The hook runs before time moves: two sleep_for(100) calls show the hook 1 at 0 ms and then 2
  // at 100 ms, and now() reads 200 ms afterwards.
  const int n = ++sleeps_;
  if (on_sleep) on_sleep(n);
  now_ms_ += d.count();
}

}  // namespace auro
