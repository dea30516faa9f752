/*
 * Serves the speech engine's hand-over. backend() reads the current direction afresh on every call
 * and maps its kind to the engine's enum; enqueue() passes the job on.
 */
#include "translate/queue_handoff.h"

#include "translate/direction.h"
#include "translate/translate_queue.h"

namespace auro::translate {

std::optional<TranslationBackend> QueueHandoff::backend() {
  std::optional<Direction> direction = translation_direction(app_.settings, app_.models_dir);
  if (!direction) return std::nullopt;
  return direction->backend.kind == BackendKind::Cloud ? TranslationBackend::cloud : TranslationBackend::local;
}

void QueueHandoff::enqueue(auro::PhraseJob job) { enqueue_translation(app_, std::move(job)); }

}  // namespace auro::translate
