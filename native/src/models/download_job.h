// What the two model download jobs (speech and translation) take from the
// running application, and the settings they download with.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "models/catalog.h"
#include "models/part_download.h"
#include "util/events.h"

namespace auro {

struct DownloadSettings {
  ModelSources sources = ModelSources::defaults();
  // No byte for this long ends a download with an error; see part_download.h.
  std::chrono::milliseconds stall_time = kDefaultStallTime;
  // The digest the runtime library must have (kRuntimeLibrarySha256).
  Sha256Digest runtime_sha256 = *parse_sha256(kRuntimeLibrarySha256);
};

// The application handle of the download jobs. The jobs run on detached
// threads that hold it by reference, so it must live for the whole run.
struct ModelJobEnv {
  Auro& auro;
  EventSink& events;
  DownloadSettings settings;
  // The engine start (start_engine of the engine lifecycle), called on the
  // speech job's thread after a successful job whose language is still the
  // current one. Unset: no engine is started.
  std::function<void()> start_engine;
  // The error report (send_error_report): always logs, may send. Unset: none.
  std::function<void(std::string_view kind, const std::string& message)> send_error_report;
};

}  // namespace auro
