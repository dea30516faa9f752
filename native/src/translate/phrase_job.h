// One element of the translation queue: a finished phrase with its caption id,
// exactly as the speech engine hands it over (asr/phrase_handoff.h). The job
// owns its buffer; whoever holds it last frees it.
#pragma once

#include "asr/phrase_handoff.h"

namespace auro::translate {

// For the server: a copy of the speech segment's samples (16 kHz, mono,
// nominally -1..1; 1 to 320,000 of them), built before recognition.
using AudioJob = auro::PhraseAudio;
// For the local model: the final caption's text as shown (not trimmed).
using TextJob = auro::PhraseText;
using PhraseJob = auro::PhraseJob;

}  // namespace auro::translate
