// The speech engine's way to hand phrases over (its PhraseHandoff), served by
// the real translation queue: the backend comes from translation_direction,
// the jobs go to enqueue_translation.
#pragma once

#include "asr/phrase_handoff.h"
#include "translate/translate_app.h"

namespace auro::translate {

// Holds a copy of the handle; the engine calls it on its own thread.
class QueueHandoff : public PhraseHandoff {
 public:
  explicit QueueHandoff(TranslateApp app) : app_(std::move(app)) {}

  // The backend of the current direction; none when phrases are not translated.
  std::optional<TranslationBackend> backend() override;
  // Moves the phrase into the translation queue without waiting.
  void enqueue(auro::PhraseJob job) override;

 private:
  TranslateApp app_;
};

}  // namespace auro::translate
