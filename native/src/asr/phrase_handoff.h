// How finished phrases reach translation. The engine only asks which backend
// the current direction has and offers jobs; the translation module
// implements this with its bounded queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace auro {

enum class TranslationBackend { cloud, local };

// Server translation: the phrase's audio (mono, 16 kHz, 1 to 320,000 samples).
struct PhraseAudio {
  std::uint64_t id = 0;
  std::vector<float> samples;
};

// Local translation: the final caption's text.
struct PhraseText {
  std::uint64_t id = 0;
  std::string text;
};

using PhraseJob = std::variant<PhraseAudio, PhraseText>;

class PhraseHandoff {
 public:
  virtual ~PhraseHandoff() = default;
  // The backend of the current translation direction; none when phrases are
  // not translated. Reads the settings afresh on every call.
  virtual std::optional<TranslationBackend> backend() = 0;
  // Offers a job without ever blocking; a full queue drops it.
  virtual void enqueue(PhraseJob job) = 0;
};

}  // namespace auro
