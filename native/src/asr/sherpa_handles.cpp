/*
 * Implements the owning wrappers around the library handles. Each factory runs the library's
 * Create call through guarded_create, which checks the version and turns a null handle or a thrown
 * exception into an error text. Per-call methods pass sample spans with their counts clamped to
 * int32 and a fixed 16 kHz rate. decode_json and compute make a fresh offline stream for each
 * call, free the stream and its result through SherpaOwned, and return an empty result when
 * anything throws.
 */
#include "asr/sherpa_handles.h"

#include <climits>
#include <cstring>
#include <exception>

namespace auro {
namespace {

constexpr int32_t kSampleRate = 16000;

// The library takes sample counts as int32; longer buffers are cut rather
// than wrapped to a negative count.
int32_t clamp_count(std::size_t n) {
  // For example, 3,000,000,000 samples are passed as 2,147,483,647 and the rest are ignored.
  return n > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

template <class T, class F>
Result<const T*> guarded_create(F create) {
  if (auto ok = check_sherpa_version(); !ok) return std::unexpected(ok.error());
  try {
    const T* p = create();
    // A null handle covers both a refused configuration and a missing file, so the two cannot be
    // told apart.
    if (p == nullptr) return fail("sherpa-onnx refused the configuration or a file is missing");
    return p;
  } catch (const std::exception& e) {
    return fail(std::string("sherpa-onnx failed to load a model: ") + e.what());
  } catch (...) {
    return fail("sherpa-onnx failed to load a model");
  }
}

}  // namespace

Status check_sherpa_version() {
  const char* v = SherpaOnnxGetVersionStr();
  // The match must be exact, and a null version string counts as a mismatch, reported as "(none)".
  if (v != nullptr && std::strcmp(v, kSherpaVersion) == 0) return {};
  return fail(std::string("sherpa-onnx library version ") + (v ? v : "(none)") + ", expected " +
              kSherpaVersion);
}

Result<SherpaVad> SherpaVad::create(const SherpaOnnxVadModelConfig& config, float buffer_seconds) {
  // The lambda captures by reference; `config` and `buffer_seconds` live for the whole call.
  auto p = guarded_create<SherpaOnnxVoiceActivityDetector>(
      [&] { return SherpaOnnxCreateVoiceActivityDetector(&config, buffer_seconds); });
  if (!p) return std::unexpected(p.error());
  return SherpaVad(Handle(*p));
}

void SherpaVad::accept(std::span<const float> samples) const {
  SherpaOnnxVoiceActivityDetectorAcceptWaveform(h_.get(), samples.data(), clamp_count(samples.size()));
}

bool SherpaVad::detected() const { return SherpaOnnxVoiceActivityDetectorDetected(h_.get()) != 0; }

bool SherpaVad::empty() const { return SherpaOnnxVoiceActivityDetectorEmpty(h_.get()) != 0; }

SherpaSegment SherpaVad::front() const { return SherpaSegment(SherpaOnnxVoiceActivityDetectorFront(h_.get())); }

void SherpaVad::pop() const { SherpaOnnxVoiceActivityDetectorPop(h_.get()); }

void SherpaVad::reset() const { SherpaOnnxVoiceActivityDetectorReset(h_.get()); }

Result<SherpaRecognizer> SherpaRecognizer::create(const SherpaOnnxOfflineRecognizerConfig& config) {
  auto p = guarded_create<SherpaOnnxOfflineRecognizer>([&] { return SherpaOnnxCreateOfflineRecognizer(&config); });
  if (!p) return std::unexpected(p.error());
  return SherpaRecognizer(Handle(*p));
}

std::string SherpaRecognizer::decode_json(std::span<const float> samples) const {
  try {
    // The stream is freed when this scope ends, including when an exception leaves the try block;
    // the JSON owner is freed before it.
    SherpaStream stream(SherpaOnnxCreateOfflineStream(h_.get()));
    if (!stream) return {};
    SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples.data(), clamp_count(samples.size()));
    SherpaOnnxDecodeOfflineStream(h_.get(), stream.get());
    SherpaOwned<char, SherpaOnnxDestroyOfflineStreamResultJson> json(
        SherpaOnnxGetOfflineStreamResultAsJson(stream.get()));
    // The text is copied into a std::string before its owner frees the library's buffer.
    return json ? std::string(json.get()) : std::string();
  } catch (...) {
    // A model that fails at run time yields no text, never a crash.
    return {};
  }
}

Result<SherpaTagger> SherpaTagger::create(const SherpaOnnxAudioTaggingConfig& config) {
  auto p = guarded_create<SherpaOnnxAudioTagging>([&] { return SherpaOnnxCreateAudioTagging(&config); });
  if (!p) return std::unexpected(p.error());
  return SherpaTagger(Handle(*p));
}

std::vector<AudioEvent> SherpaTagger::compute(std::span<const float> samples, int32_t top_k) const {
  std::vector<AudioEvent> out;
  try {
    SherpaStream stream(SherpaOnnxAudioTaggingCreateOfflineStream(h_.get()));
    if (!stream) return out;
    SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples.data(), clamp_count(samples.size()));
    SherpaOwned<const SherpaOnnxAudioEvent*, SherpaOnnxAudioTaggingFreeResults> events(
        SherpaOnnxAudioTaggingCompute(h_.get(), stream.get(), top_k));
    if (!events) return out;
    // The library's result is a null-terminated array of pointers, and a null name becomes "".
    for (const SherpaOnnxAudioEvent* const* e = events.get(); *e != nullptr; ++e) {
      out.push_back({(*e)->name ? (*e)->name : "", (*e)->index, (*e)->prob});
    }
  } catch (...) {
    // A throw partway through copying discards the partial list, so the caller gets either every
    // event or none.
    out.clear();
  }
  return out;
}

}  // namespace auro
