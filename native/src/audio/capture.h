// The capture loop: opens one stream per device or process of a target, polls
// them every 15 ms, mixes their 16 kHz mono samples and hands each mixed chunk
// to a sink, until it is stopped, the program exits, the sink is gone or a
// stream breaks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/capture_stream.h"
#include "util/clock.h"
#include "audio/processes.h"
#include "audio/target.h"
#include "util/result.h"
#include "util/thread.h"

namespace auro {

enum class CaptureEnd { Stopped, ProcessExited };

// Takes one 16 kHz mono chunk; false when the receiver is gone.
using ChunkSink = std::function<bool(std::vector<float>)>;

// Makes the backend for one capture; `cancel` (may be null) is the stop flag,
// which the backend's waits while opening honour.
using CaptureBackendFactory =
    std::function<std::unique_ptr<AudioBackend>(const std::atomic<bool>* cancel)>;

// What a capture needs from the system; all shared and thread-safe.
struct CaptureEnv {
  CaptureBackendFactory backend;
  std::shared_ptr<ProcessTable> processes;
  Clock* clock = nullptr;
};

inline constexpr std::chrono::milliseconds kPollInterval{15};
inline constexpr std::chrono::seconds kAliveInterval{2};
inline constexpr std::chrono::seconds kStatsInterval{10};

inline constexpr const char* kNoOutputDevice = "не удалось открыть ни одно устройство вывода звука";

// Runs on the calling thread until the capture ends. Logs "capture start: "
// with the target, per-stream open lines, statistics every 10 s and "capture
// stop". The stop flag is read before every stream is opened and at the start
// of every pass.
Result<CaptureEnd> capture_loop(const Target& target, const ChunkSink& sink,
                                const std::atomic<bool>& stop, CaptureEnv& env);

// Takes every queued sample out of the streams and sums them from the chunk's
// start; the chunk is as long as the longest queue (empty when all are empty).
// With two or more streams every value is clamped to [-1, 1].
std::vector<float> mix_streams(std::vector<std::unique_ptr<CaptureStream>>& streams);

// The running capture as its owner holds it. Move-only.
struct CaptureHandle {
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<JoinHandle<void>> thread;
};

// What one capture thread owns for its life.
struct CaptureContext {
  Target target;
  ChunkSink sink;  // the capture's own sender to the speech engine
  std::string name;
  std::optional<std::string> exe;
  std::uint64_t session = 0;
  CaptureEnv env;
  // Runs on the capture thread after the loop, with the streams released:
  // reports an error and updates the listening state. May be empty.
  std::function<void(const CaptureContext&, const Result<CaptureEnd>&)> on_end;
};

// Starts the thread "capture" running capture_thread. A thread that cannot be
// started ends the process with "spawn capture thread".
CaptureHandle start_capture(CaptureContext context);

// Sets the stop flag and waits for the thread to end. Must not be called while
// holding a lock that the ending thread takes (the listening slots).
void release_capture(CaptureHandle handle);

// The thread body: capture_loop, then on_end. A failure escaping the loop is
// handed to the panic handler and then ends the capture like an error, so the
// listening state is still cleaned up. No exception leaves it.
void capture_thread(CaptureContext context, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace auro
