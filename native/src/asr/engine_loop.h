// The speech engine loop: audio chunks in; drafts and final captions, sound
// tags and the level out. One loop per engine, on the engine thread, which
// owns every piece of state here; nothing in this file takes a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "asr/audio_msg.h"
#include "asr/phrase_handoff.h"
#include "asr/recognizer.h"
#include "asr/sound_tagger.h"
#include "util/clock.h"
#include "util/events.h"
#include "util/result.h"

namespace auro {

enum class Received { message, timeout, closed };

// The receiving end of the engine's audio channel.
class AudioInbox {
 public:
  virtual ~AudioInbox() = default;
  // Waits until a message arrives (stored in `out`), `deadline` passes, or
  // the channel is closed: every sender gone and no message left.
  virtual Received receive_until(SteadyTime deadline, AudioMsg& out) = 0;
};

namespace engine {
inline constexpr std::chrono::milliseconds kWait{200};
inline constexpr std::chrono::milliseconds kLevelPeriod{120};
inline constexpr std::size_t kWindow = 512;
inline constexpr std::size_t kKeptBeforeSpeech = 16'384;
inline constexpr std::size_t kTagSamples = 25'600;
inline constexpr float kTagRms = 0.01f;
inline constexpr std::chrono::milliseconds kFirstDraftInterval{300};
inline constexpr std::chrono::milliseconds kMinDraftInterval{250};
inline constexpr std::chrono::milliseconds kMaxDraftInterval{1500};
inline constexpr std::size_t kMaxServerPhrase = 320'000;
inline constexpr std::chrono::seconds kTaggerRetry{30};
// sherpa-onnx's detector counts samples in 32-bit positions that overflow
// after about 37 hours without a reset; an idle detector is reset after 12.
inline constexpr std::uint64_t kDetectorResetSamples = 16'000ull * 3600 * 12;
}  // namespace engine

// The next draft interval after a draft whose recognition took `took`.
std::chrono::milliseconds next_draft_interval(std::chrono::nanoseconds took);

// Everything the loop uses, injected. The references must outlive
// run_engine; `translation` may be null (no translation at all).
struct EngineSetup {
  // Loads the detector and recogniser; its error ends the loop at once.
  std::function<Result<LoadedRecognizer>()> load_recognizer;
  // Loads the tagger; none while its model is missing or refused.
  std::function<std::optional<TaggerState>()> load_tagger;
  // Called right after load_recognizer succeeded, before the tagger loads.
  std::function<void()> on_ready;
  AudioInbox& inbox;
  Clock& clock;
  EventSink& events;
  PhraseHandoff* translation = nullptr;
  // Samples after which the detector is reset at the next moment outside
  // speech (with its queue drained).
  std::uint64_t detector_reset_samples = engine::kDetectorResetSamples;
};

// Runs until the channel closes (success) or load_recognizer fails (its
// error, returned before anything else happens).
Status run_engine(EngineSetup& setup);

}  // namespace auro
