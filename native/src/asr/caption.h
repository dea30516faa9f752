// The `caption` and `level` events of the engine.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "asr/phrase_handoff.h"
#include "util/events.h"

namespace auro {

// One caption: the drafts and the final of a phrase share `id`; a final with
// an empty `text` withdraws the draft shown under that id.
struct Caption {
  std::uint64_t id = 0;
  std::string text;
  bool final = false;
};

// {"id", "text", "final"} in this order, as the pages receive it.
nlohmann::ordered_json caption_json(const Caption& caption);

// Counts a final caption with text (process-wide, logged at 1 and every
// 20th), hands it to local translation when that is the backend, then emits
// `caption` to every window. `translation` may be null.
void emit_caption(EventSink& events, PhraseHandoff* translation, const Caption& caption);

// Emits `level` (0 to 1) to every window.
void emit_level(EventSink& events, float level);

// Final captions with text recognised since the process started, over all
// engine runs.
std::uint64_t recognized_phrase_count();

}  // namespace auro
