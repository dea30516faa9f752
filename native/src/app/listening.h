// Listening control: starting and stopping captures, waiting for a program
// that is not running, and the tray tooltip that shows which of these is
// going on. Shared by the IPC commands, the capture threads, the source
// watchers and the last-source restore.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.h"
#include "audio/backend.h"
#include "audio/capture.h"
#include "util/clock.h"
#include "audio/processes.h"
#include "audio/source_list.h"
#include "audio/target.h"
#include "util/events.h"
#include "util/result.h"

namespace auro {

inline constexpr const char* kEngineNotReady = "Модель распознавания ещё не готова";
inline constexpr const char* kProgramClosed = "Программа закрылась";
inline constexpr const char* kCaptureFailedPrefix = "Звук не захватывается: ";

// A copy of the speech engine's audio sender. Both calls answer false once
// the engine's receiving end is gone; neither waits.
struct EngineAudio {
  ChunkSink samples;            // sends one Samples message
  std::function<bool()> reset;  // sends Reset
};

// The engine hook of the running application: a copy of the sender in
// Auro::engine_tx, taken under its lock; none while no engine runs or loads.
std::optional<EngineAudio> engine_audio(Auro& auro);

// What listening control needs from the rest of the application. Every member
// is called from several threads and must be thread-safe.
struct ListeningEnv {
  EventSink* events = nullptr;
  // A copy of the engine's audio sender taken under its lock; none while no
  // engine runs or loads.
  std::function<std::optional<EngineAudio>()> engine;
  // The error report of the given kind ("capture").
  std::function<void(std::string_view kind, const std::string& message)> report_error;
  // Sets the tray icon's tooltip; empty when there is no tray icon.
  std::function<void(const std::string& text)> set_tooltip;
  CaptureBackendFactory capture_backend;
  AudioBackendFactory list_backend;
  std::shared_ptr<ProcessTable> processes;
  Clock* clock = nullptr;  // capture polling and watcher sleeps
};

// The application handle of listening control. Lives as long as any capture
// or watcher thread holds it; `auro` must outlive it.
struct ListeningApp {
  ListeningApp(Auro& a, ListeningEnv e) : auro(a), env(std::move(e)) {}
  Auro& auro;
  ListeningEnv env;
  // begin_listening runs one call at a time, so overlapping starts (page,
  // watcher, restore) cannot leave a capture running outside the slot.
  std::mutex begin_mutex;
  std::atomic<int> watchers{0};  // watcher threads still running
};
using AppHandle = std::shared_ptr<ListeningApp>;

// Stops the previous capture or wait, starts capturing `target`, remembers it
// as `last_source`, emits `listen` {name, on: true, target} and updates the
// tooltip. Refuses with kEngineNotReady, changing nothing, when no engine
// runs. Logs "listen: <name> (<target>, exe <None|Some("...")>)" first.
Status begin_listening(const AppHandle& app, const Target& target, const std::string& name,
                       const std::optional<std::string>& exe);

// Waits for the program `exe` to start: records the wait under a new session
// number, emits `listen` {on: false, waiting: name}, updates the tooltip and
// starts a detached watcher thread.
void wait_for_source(const AppHandle& app, const std::string& exe, const std::string& name);

// The tooltip for the current state (listening, waiting or idle).
std::string tray_status_text(Auro& auro);
void update_tray_status(ListeningApp& app);

// Ends whatever is listened to: clears the wait, stops and joins the capture
// (with no lock held), clears `listening` and sends Reset to the engine when
// one runs. Emits nothing. The engine lifecycle's stop (language switch,
// quit) calls this too.
void stop_capture(ListeningApp& app);

// JSON form of `last_source`: {exe, name, target} with exe null when absent.
nlohmann::json last_source_json(const Target& target, const std::string& name,
                                const std::optional<std::string>& exe);

// The bodies of the listing commands.
nlohmann::ordered_json list_sources_command(ListeningApp& app);
nlohmann::ordered_json list_devices_command(ListeningApp& app);

}  // namespace auro
