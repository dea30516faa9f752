// The three model-backed parts of the engine loop, as interfaces, so that the
// loop runs the same on sherpa-onnx and on the fakes of its tests.
//
// All of them are owned and used by the engine thread alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/sherpa_handles.h"

namespace auro {

// Finds speech in a 16 kHz mono stream fed in windows.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // Feeds one window (the engine always gives exactly 512 samples).
  virtual void accept(std::span<const float> window) = 0;
  // Speech is going on now.
  virtual bool detected() = 0;
  // Takes the oldest finished segment out of the queue; none when the queue
  // is empty (or its front cannot be read).
  virtual std::optional<std::vector<float>> take_segment() = 0;
  // Forgets all state and every queued segment.
  virtual void reset() = 0;
};

// Turns one buffer of 16 kHz mono samples into text.
class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // Trimmed text, possibly empty; never fails.
  virtual std::string recognize(std::span<const float> samples) = 0;
};

// Classifies one buffer of 16 kHz mono samples into AudioSet classes.
class SoundClassifier {
 public:
  virtual ~SoundClassifier() = default;
  // Up to `top_k` events in the model's order; empty on failure.
  virtual std::vector<AudioEvent> classify(std::span<const float> samples, int top_k) = 0;
};

}  // namespace auro
