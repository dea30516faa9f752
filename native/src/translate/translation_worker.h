// The body of the "translate" thread: jobs one at a time, each checked against
// the current direction, translated by the server or the local model, and
// every usable answer sent to the pages as a `translation` event. Failures go
// to the error report with the kind "translate"; the worker never stops for a
// failed phrase.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "util/bounded_queue.h"
#include "util/events.h"
#include "translate/phrase_job.h"
#include "translate/translate_app.h"

namespace auro::translate {

// Intra-op threads for the local model: 4 when the count is unknown (0),
// otherwise half the processors, at least 2 and at most 6.
unsigned thread_count_for(unsigned processors);

// The `translation` payload for job `id` from a result object, or nothing when
// the result is not an object with a non-empty string `text`. Keys in sorted
// order: id, lang, original, text, translated.
std::optional<EventPayload> translation_payload(std::uint64_t id, const nlohmann::json& result);

// Runs until no sender of the queue is left (never, while the application
// runs). Owns the HTTP client, the local model and the phrase counter.
void translate_loop(const TranslateApp& app, QueueReceiver<PhraseJob> jobs);

}  // namespace auro::translate
