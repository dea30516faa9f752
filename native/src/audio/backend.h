// The sound system as the capture and the listings see it. The PulseAudio
// backend lives in platform/ (pulse_*), a scripted one for tests beside it
// (fake_*). Every object here belongs to the thread that made it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace auro {

// Interleaved 32-bit float little-endian frames.
struct StreamFormat {
  std::uint32_t rate = 0;      // Hz
  std::uint32_t channels = 0;  // 1 or 2
  bool operator==(const StreamFormat&) const = default;
};

// Offered to a fresh client in this order until one is accepted.
inline constexpr std::array<StreamFormat, 3> kStreamFormats{
    {{48000, 2}, {44100, 2}, {16000, 1}}};

// One capture of one device or one process tree.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  // Asks for `format`; an error means this format was refused and the client
  // is spent (the caller makes a fresh one for the next format).
  virtual Status initialize(StreamFormat format) = 0;
  // Starts delivering. Called once, after a successful initialize.
  virtual Status start() = 0;
  // Appends the next waiting packet's bytes (whole frames) to `out` and gives
  // its frame count; 0 and nothing appended when no packet waits. An error
  // means the stream is broken (device gone, server gone).
  virtual Result<std::size_t> next_packet(std::vector<std::byte>& out) = 0;
  // Stops delivering; never fails.
  virtual void stop() = 0;
};

enum class EndpointState { Active, Disabled, NotPresent, Unplugged };

struct Endpoint {
  std::optional<std::string> id;    // none when it cannot be read
  std::optional<std::string> name;  // human-readable name; none when unreadable
  std::optional<EndpointState> state;
};

struct EndpointList {
  std::vector<Endpoint> endpoints;       // output devices in the system's order
  std::optional<std::string> default_id;  // none when no default can be read
};

// A program's playback stream on an output device.
struct AudioSession {
  std::uint32_t pid = 0;  // 0: no owning process (system sounds)
  float peak = 0;         // > 0.0005 counts as playing
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Every output device, with the default's id. Error when the sound system
  // cannot be reached.
  virtual Result<EndpointList> output_endpoints() = 0;
  // The playback streams of every output device.
  virtual Result<std::vector<AudioSession>> sessions() = 0;
  // The name of the device with this id (an output device or an input
  // device); an error when there is no such device; none when it has no
  // readable name.
  virtual Result<std::optional<std::string>> device_name(const std::string& id) = 0;
  // A fresh client recording the device with this id: what an output device
  // plays, or an input device itself. It never follows another device.
  virtual Result<std::unique_ptr<AudioClient>> open_device(const std::string& id) = 0;
  // A fresh client recording what the process and its descendants play, on
  // any output device, including streams that start after it was opened.
  // Succeeds while the program is silent.
  virtual Result<std::unique_ptr<AudioClient>> open_process_tree(std::uint32_t pid) = 0;
};

// Makes a backend for the calling thread; each capture and listing has its own.
using AudioBackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

}  // namespace auro
