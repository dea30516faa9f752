// One element of the translation queue: a finished phrase with its caption id.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace auro::translate {

// For the server: a copy of the speech segment's samples (16 kHz, mono,
// nominally -1..1; 1 to 320,000 of them), built before recognition.
struct AudioJob {
  std::uint64_t id = 0;
  std::vector<float> samples;
};

// For the local model: the final caption's text as shown (not trimmed).
struct TextJob {
  std::uint64_t id = 0;
  std::string text;
};

// The job owns its buffer; whoever holds it last frees it.
using PhraseJob = std::variant<AudioJob, TextJob>;

}  // namespace auro::translate
