// Owning wrappers for the sherpa-onnx handles that the engine uses. Each
// wrapper is move-only, calls its release function exactly once, and is
// created by a factory that returns an error text instead of a null handle.
// The factories first check the library version and turn a C++ exception
// thrown out of a Create call (a corrupt model) into an error.
//
// Thread-safety: none. A handle is used by one thread at a time (the engine
// thread owns all of them).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "asr/sherpa_capi.h"
#include "util/result.h"

namespace auro {

inline constexpr const char* kSherpaVersion = "1.13.4";

// Success when the loaded library says it is kSherpaVersion; otherwise an
// error naming both versions. Cheap; called before every Create.
Status check_sherpa_version();

// Move-only owner of a `const T*` released by `Release`.
template <class T, void (*Release)(const T*)>
class SherpaOwned {
 public:
  SherpaOwned() = default;
  explicit SherpaOwned(const T* p) : p_(p) {}
  SherpaOwned(SherpaOwned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  SherpaOwned& operator=(SherpaOwned&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  SherpaOwned(const SherpaOwned&) = delete;
  SherpaOwned& operator=(const SherpaOwned&) = delete;
  ~SherpaOwned() { reset(); }

  const T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) Release(std::exchange(p_, nullptr));
  }

 private:
  const T* p_ = nullptr;
};

using SherpaStream = SherpaOwned<SherpaOnnxOfflineStream, SherpaOnnxDestroyOfflineStream>;
using SherpaSegment = SherpaOwned<SherpaOnnxSpeechSegment, SherpaOnnxDestroySpeechSegment>;

// The voice activity detector with its queue of finished speech segments.
class SherpaVad {
 public:
  // Builds the detector; `buffer_seconds` is the library's audio buffer.
  static Result<SherpaVad> create(const SherpaOnnxVadModelConfig& config, float buffer_seconds);

  // Feeds `samples` (16 kHz mono).
  void accept(std::span<const float> samples) const;
  // Speech is going on now.
  bool detected() const;
  // The queue of finished segments is empty.
  bool empty() const;
  // The oldest finished segment, still queued; empty owner when none.
  SherpaSegment front() const;
  // Drops the oldest finished segment from the queue.
  void pop() const;
  // Forgets all state and every queued segment.
  void reset() const;

 private:
  using Handle = SherpaOwned<SherpaOnnxVoiceActivityDetector, SherpaOnnxDestroyVoiceActivityDetector>;
  explicit SherpaVad(Handle h) : h_(std::move(h)) {}
  Handle h_;
};

class SherpaRecognizer {
 public:
  static Result<SherpaRecognizer> create(const SherpaOnnxOfflineRecognizerConfig& config);

  // Decodes one buffer (16 kHz mono) and returns the library's JSON result;
  // empty when a stream cannot be made or decoding throws.
  std::string decode_json(std::span<const float> samples) const;

 private:
  using Handle = SherpaOwned<SherpaOnnxOfflineRecognizer, SherpaOnnxDestroyOfflineRecognizer>;
  explicit SherpaRecognizer(Handle h) : h_(std::move(h)) {}
  Handle h_;
};

// One classification result, copied out of the library's list.
struct AudioEvent {
  std::string name;
  int32_t index = 0;
  float prob = 0;
};

class SherpaTagger {
 public:
  static Result<SherpaTagger> create(const SherpaOnnxAudioTaggingConfig& config);

  // Up to `top_k` events in the library's order; empty when classification
  // fails.
  std::vector<AudioEvent> compute(std::span<const float> samples, int32_t top_k) const;

 private:
  using Handle = SherpaOwned<SherpaOnnxAudioTagging, SherpaOnnxDestroyAudioTagging>;
  explicit SherpaTagger(Handle h) : h_(std::move(h)) {}
  Handle h_;
};

}  // namespace auro
