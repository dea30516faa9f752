// Auro: the one shared state of the application, built once at start-up and
// alive until the process ends. Every mutex-guarded field has a lock of its
// own; flags and the counter are sequentially consistent atomics.
//
// Lock order where two are held: engine_tx before settings; capture before
// listening; listening before waiting. Every other lock is taken alone. No
// thread calls send_error_report while it holds the settings lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "asr/audio_msg.h"
#include "audio/capture.h"
#include "settings/lang.h"
#include "settings/settings.h"
#include "util/channel.h"
#include "util/events.h"
#include "util/locked.h"

namespace auro {

// A running capture and the listening session it belongs to.
struct CaptureRecord {
  std::uint64_t session = 0;
  CaptureHandle handle;
};

// The program whose start is awaited.
struct Waiting {
  std::string exe;            // executable name, as the process list gives it
  std::uint64_t session = 0;  // the listening session it belongs to
  std::string name;           // display name
};

class Auro {
 public:
  Auro(std::filesystem::path settings_path, std::filesystem::path models_dir,
       nlohmann::json settings);
  Auro(const Auro&) = delete;
  Auro& operator=(const Auro&) = delete;

  const std::filesystem::path settings_path;
  const std::filesystem::path models_dir;
  Settings settings;

  // The running capture with the listening session it was started for; the
  // capture thread compares the number to know whether the slot is its own.
  Locked<std::optional<CaptureRecord>> capture;
  // The sender of the running engine's audio channel, with the generation of
  // that engine. Present from the engine's start until a language switch or
  // its load failure; a capture clones the sender.
  struct EngineSender {
    Sender<AudioMsg> tx;
    std::uint64_t generation = 0;
  };
  Locked<std::optional<EngineSender>> engine_tx;
  // Generations handed to engines so far; an engine whose generation no longer
  // sits in engine_tx is an old one that must not touch the current state.
  std::atomic<std::uint64_t> engine_generation{0};

  std::atomic<std::uint64_t> session{0};
  // The listen payload with which the current capture began.
  Locked<std::optional<nlohmann::json>> listening;
  Locked<std::optional<Waiting>> waiting;
  std::atomic<bool> downloading{false};
  std::atomic<bool> engine_ready{false};
  std::atomic<bool> edit{false};
  std::atomic<bool> last_source_resumed{false};
  std::atomic<bool> mt_downloading{false};
};

// current_lang of the application's settings.
Lang current_lang(const Auro& auro);

// Writes the whole settings object to settings_path (atomically, folders
// created). Failures are ignored: the file stays as it was and the next write
// stores the change.
void write_settings(Auro& auro);

// Merges the top-level members of `given` into the settings (a member of the
// same key is replaced whole; nothing changes unless both are objects),
// writes the file and sends the settings to the overlay window.
void save_settings(Auro& auro, const nlohmann::json& given, EventSink& events);

}  // namespace auro
