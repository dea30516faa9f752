// The voice activity detector and the offline recogniser on sherpa-onnx:
// their configuration, loading, and the recognition of one buffer.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "asr/sherpa_capi.h"
#include "asr/speech_parts.h"
#include "models/catalog.h"
#include "util/result.h"

namespace auro {

inline constexpr const char* kVadLoadError = "не удалось загрузить детектор речи";
inline constexpr const char* kRecognizerLoadError = "не удалось загрузить модель распознавания";
inline constexpr float kDefaultVadThreshold = 0.4f;
inline constexpr const char* kVadThresholdVariable = "AURO_VAD_THRESHOLD";

// The detector threshold from the variable's raw value (null when unset):
// the standard decimal float syntax, or inf/infinity/nan in any case; any
// blank, invalid UTF-8 or other text gives kDefaultVadThreshold. No range
// check.
float parse_vad_threshold(const char* raw);

// Recogniser threads for `logical_processors` (0 = unknown): 2 when unknown,
// else half of them held between 1 and 4.
int recognizer_threads(unsigned logical_processors);

// Detector configuration; string fields point into `vad_path`, which must
// outlive the returned value.
SherpaOnnxVadModelConfig vad_config(const std::string& vad_path, float threshold);

// Recogniser configuration; string fields point into `paths`, which must
// outlive the returned value.
SherpaOnnxOfflineRecognizerConfig recognizer_config(const SpeechModelPaths& paths, int threads);

// Trimmed `text` field of a recognition result in JSON; empty when the JSON
// is missing, unreadable or has no text.
std::string text_of_result_json(std::string_view json);

struct LoadedRecognizer {
  std::unique_ptr<SpeechDetector> detector;
  std::unique_ptr<SpeechRecognizer> recognizer;
};

// Builds the detector and the recogniser (reads AURO_VAD_THRESHOLD once).
// Errors: kVadLoadError, kRecognizerLoadError, or the library version error.
Result<LoadedRecognizer> load_recognizer(const SpeechModelPaths& paths);

// The library-backed parts, usable on their own (tests, benchmarks).
class SherpaSpeechDetector final : public SpeechDetector {
 public:
  explicit SherpaSpeechDetector(SherpaVad vad) : vad_(std::move(vad)) {}
  void accept(std::span<const float> window) override { vad_.accept(window); }
  bool detected() override { return vad_.detected(); }
  std::optional<std::vector<float>> take_segment() override;
  void reset() override { vad_.reset(); }

 private:
  SherpaVad vad_;
};

class SherpaSpeechRecognizer final : public SpeechRecognizer {
 public:
  explicit SherpaSpeechRecognizer(SherpaRecognizer r) : r_(std::move(r)) {}
  std::string recognize(std::span<const float> samples) override;

 private:
  SherpaRecognizer r_;
};

// Builds only the detector with the engine's settings.
Result<std::unique_ptr<SpeechDetector>> load_detector(const std::string& vad_path, float threshold);

}  // namespace auro
