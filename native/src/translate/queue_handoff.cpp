#include "translate/queue_handoff.h"

#include "translate/direction.h"
#include "translate/translate_queue.h"

namespace auro::translate {

std::optional<TranslationBackend> QueueHandoff::backend() {
  std::optional<Direction> direction = translation_direction(app_.auro);
  if (!direction) return std::nullopt;
  return direction->backend.kind == BackendKind::Cloud ? TranslationBackend::cloud : TranslationBackend::local;
}

void QueueHandoff::enqueue(auro::PhraseJob job) {
  if (auto* audio = std::get_if<PhraseAudio>(&job)) {
    enqueue_translation(app_, AudioJob{audio->id, std::move(audio->samples)});
  } else if (auto* text = std::get_if<PhraseText>(&job)) {
    enqueue_translation(app_, TextJob{text->id, std::move(text->text)});
  }
}

}  // namespace auro::translate
