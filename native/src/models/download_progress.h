// The progress payload of the `models` and `translation-model` events and the
// callbacks that downloads report through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/events.h"

namespace auro {

struct DownloadProgress {
  std::string stage;       // "download" while bytes arrive, "unpack" when unpacking begins
  std::uint64_t done = 0;  // bytes written to the part file so far; 0 with "unpack"
  std::uint64_t total = 0; // announced body length; 0 when none, and with "unpack"
  std::string message;     // always empty from the download operations

  // {"stage", "done", "total", "message"} in this order.
  nlohmann::ordered_json to_json() const;
};

// Receives each report synchronously on the downloading thread, in order.
// Whatever happens inside it does not reach the download. An empty function
// means "no progress sink" (the detector download sends none).
using ProgressCallback = std::function<void(DownloadProgress)>;

// Emits each report unchanged as `models` to every window. `events` must
// outlive the callback.
ProgressCallback emit_models_progress(EventSink& events);
// Emits each report unchanged as `translation-model` to every window.
ProgressCallback emit_translation_progress(EventSink& events);
// Drops every report.
ProgressCallback ignore_progress();

}  // namespace auro
