/*
 * Builds the sherpa-onnx configurations for the speech detector and the recogniser and puts the
 * library handles behind the SpeechDetector and SpeechRecognizer interfaces. load_recognizer
 * checks the library version and reads the detector threshold from the environment through
 * parse_vad_threshold. It then builds the detector, and after it the recogniser, whose thread
 * count comes from recognizer_threads; if either step fails, its fixed error is returned and
 * anything already built is freed. Recognition decodes a buffer to the library's JSON result, and
 * text_of_result_json takes the trimmed text out of it.
 */
#include "asr/recognizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace auro {
namespace {

constexpr float kMinSilenceSeconds = 0.5f;
constexpr float kMinSpeechSeconds = 0.2f;
constexpr int32_t kVadWindow = 512;
constexpr float kMaxSpeechSeconds = 8.0f;
constexpr int32_t kSampleRate = 16000;
constexpr float kVadBufferSeconds = 60.0f;
constexpr int32_t kFeatureDim = 80;
constexpr int32_t kMaxActivePaths = 4;

// Only ASCII A to Z are folded to lower case and every other byte is compared exactly, so strings
// of different byte length never match.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal syntax: digits with an optional point (at least one
// digit in all), then an optional exponent with at least one digit.
bool decimal_syntax(std::string_view s, bool& negative_exponent) {
  // `digits` counts integer and fraction digits together, so "5." and ".5" pass while "." and ""
  // fail.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  // This is set only after the mantissa passes, so on an early false the caller's value is left as
  // it was.
  negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Any trailing character, including a space, rejects the text; for example "0.4 " gives the
  // default.
  return i == s.size();
}

}  // namespace

// from_chars takes no leading '+', so one sign is stripped here and applied at the end.
float parse_vad_threshold(const char* raw) {
  if (raw == nullptr) return kDefaultVadThreshold;
  std::string_view s(raw);
  if (!utf8::valid(s)) return kDefaultVadThreshold;
  bool negative = false;
  // Only one sign is removed, so "+-1" fails the syntax check and gives the default.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  // The sign is not applied to NaN, so "-nan" gives the same quiet NaN as "nan".
  if (ascii_iequals(s, "nan")) return std::numeric_limits<float>::quiet_NaN();
  bool negative_exponent = false;
  // Text that is empty after the sign, such as "-" alone, fails here and gives the default.
  if (!decimal_syntax(s, negative_exponent)) return kDefaultVadThreshold;
  float value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // For example, "1e40" is too large for a float and gives +inf, and "-1e-50" gives -0.0 because
  // the sign is kept.
  if (ec == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero, as the decimal syntax means.
    return negative_exponent ? sign * 0.0f : sign * std::numeric_limits<float>::infinity();
  }
  if (ec != std::errc() || end != s.data() + s.size()) return kDefaultVadThreshold;
  return sign * value;
}

// For example, 8 gives 4, 1 gives 0 which is raised to 1, 16 gives 8 which is cut to 4, and 0
// gives 2.
int recognizer_threads(unsigned logical_processors) {
  if (logical_processors == 0) return 2;
  return static_cast<int>(std::clamp(logical_processors / 2, 1u, 4u));
}

SherpaOnnxVadModelConfig vad_config(const std::string& vad_path, float threshold) {
  SherpaOnnxVadModelConfig c{};  // zero = not given: provider, ten_vad
  c.silero_vad.model = vad_path.c_str();
  c.silero_vad.threshold = threshold;
  c.silero_vad.min_silence_duration = kMinSilenceSeconds;
  c.silero_vad.min_speech_duration = kMinSpeechSeconds;
  c.silero_vad.window_size = kVadWindow;
  c.silero_vad.max_speech_duration = kMaxSpeechSeconds;
  c.sample_rate = kSampleRate;
  c.num_threads = 1;
  c.provider = nullptr;
  c.debug = 0;
  return c;
}

SherpaOnnxOfflineRecognizerConfig recognizer_config(const SpeechModelPaths& paths, int threads) {
  SherpaOnnxOfflineRecognizerConfig c{};  // zero = the library's default
  c.feat_config.sample_rate = kSampleRate;
  c.feat_config.feature_dim = kFeatureDim;
  // A Transducer supplies three files and a fixed model type; the other branch reads the Ctc
  // alternative and leaves model_type null.
  if (const auto* t = std::get_if<Transducer>(&paths.files)) {
    c.model_config.transducer.encoder = t->encoder.c_str();
    c.model_config.transducer.decoder = t->decoder.c_str();
    c.model_config.transducer.joiner = t->joiner.c_str();
    c.model_config.model_type = "nemo_transducer";
  } else {
    c.model_config.nemo_ctc.model = std::get<Ctc>(paths.files).model.c_str();
    c.model_config.model_type = nullptr;
  }
  c.model_config.tokens = paths.tokens.c_str();
  c.model_config.num_threads = threads;
  c.model_config.debug = 0;
  c.max_active_paths = kMaxActivePaths;
  return c;
}

std::string text_of_result_json(std::string_view json) {
  if (json.empty()) return {};
  // With exceptions off, malformed text yields a discarded value that is not an object, so the
  // function returns empty.
  auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return {};
  auto it = parsed.find("text");
  if (it == parsed.end() || !it->is_string()) return {};
  // For example, {"text":"  hi "} gives "hi", and a numeric "text" gives empty.
  return utf8::trim_unicode_space(it->get_ref<const std::string&>());
}

std::optional<std::vector<float>> SherpaSpeechDetector::take_segment() {
  if (vad_.empty()) return std::nullopt;
  // front hands back an owned copy, and releasing that copy does not remove the segment from the
  // queue.
  SherpaSegment seg = vad_.front();
  // A front that cannot be read stays queued and is not popped.
  if (!seg) return std::nullopt;
  vad_.pop();
  const SherpaOnnxSpeechSegment* s = seg.get();
  // A segment with no samples is still taken and comes back as an empty vector, not as none.
  if (s->samples == nullptr || s->n <= 0) return std::vector<float>{};
  return std::vector<float>(s->samples, s->samples + s->n);
}

std::string SherpaSpeechRecognizer::recognize(std::span<const float> samples) {
  return text_of_result_json(r_.decode_json(samples));
}

Result<std::unique_ptr<SpeechDetector>> load_detector(const std::string& vad_path, float threshold) {
  SherpaOnnxVadModelConfig config = vad_config(vad_path, threshold);
  auto vad = SherpaVad::create(config, kVadBufferSeconds);
  if (!vad) return std::unexpected(vad.error());
  return std::make_unique<SherpaSpeechDetector>(std::move(*vad));
}

Result<LoadedRecognizer> load_recognizer(const SpeechModelPaths& paths) {
  // The version is checked first so that a mismatched library reports its own error and not the
  // generic load error.
  if (auto ok = check_sherpa_version(); !ok) return std::unexpected(ok.error());
  const float threshold = parse_vad_threshold(std::getenv(kVadThresholdVariable));
  auto detector = load_detector(paths.vad, threshold);
  // The detector's detailed error is dropped and the fixed kVadLoadError is returned.
  if (!detector) return fail(kVadLoadError);
  SherpaOnnxOfflineRecognizerConfig config =
      recognizer_config(paths, recognizer_threads(std::thread::hardware_concurrency()));
  auto recognizer = SherpaRecognizer::create(config);
  if (!recognizer) return fail(kRecognizerLoadError);  // the detector is destroyed on return
  return LoadedRecognizer{std::move(*detector),
                          std::make_unique<SherpaSpeechRecognizer>(std::move(*recognizer))};
}

}  // namespace auro
