/*
 * Runs the speech engine. run takes at most one message per turn, waiting up to kWait. Unless the
 * message is a reset, it then runs the same steps in a fixed order, audio or not: tagging of audio
 * between phrases, the level, feeding the detector in 512-sample windows, trimming pre-speech
 * audio or drafting, taking finished segments, and renewing the detector. speech_ holds audio from
 * shortly before the phrase, fed_ marks how much of it went to the detector, and phrase_id_ ties
 * drafts and finals together. run_engine loads the recogniser, signals ready, then loads the
 * tagger.
 */
#include "asr/engine_loop.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "asr/caption.h"

namespace auro {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Twice the recognition time, clamped. Examples: 400 ms gives 800 ms, 50 ms gives 250 ms, 1 s
// gives 1500 ms, and a negative time counts as 0 and gives 250 ms.
std::chrono::milliseconds next_draft_interval(std::chrono::nanoseconds took) {
  if (took < 0ns) took = 0ns;
  auto twice = duration_cast<milliseconds>(took * 2);
  return std::clamp(twice, engine::kMinDraftInterval, engine::kMaxDraftInterval);
}

namespace {

class EngineLoop {
 public:
  EngineLoop(EngineSetup& setup, LoadedRecognizer models, std::optional<TaggerState> tagger)
      : s_(setup),
        detector_(std::move(models.detector)),
        recognizer_(std::move(models.recognizer)),
        tagger_(std::move(tagger)) {
    // Both deadlines start at now, so the first level goes out on the first turn. A tagger that is
    // missing is retried only after kTaggerRetry.
    const SteadyTime now = s_.clock.now();
    draft_deadline_ = now;
    level_deadline_ = now;
    tagger_retry_ = now + engine::kTaggerRetry;
  }

  void run() {
    AudioMsg msg;
    for (;;) {
      // A timeout still runs the steps, so the level and the draft deadlines advance without
      // audio.
      const Received got = s_.inbox.receive_until(s_.clock.now() + engine::kWait, msg);
      if (got == Received::closed) break;
      if (got == Received::message) {
        if (std::holds_alternative<AudioReset>(msg)) {
          on_reset();
          continue;
        }
        take_samples(std::get<std::vector<float>>(msg));
      }
      tag_outside_speech();
      maybe_emit_level();
      feed_detector();
      trim_or_draft();
      finish_segments();
      renew_detector();
    }
    // Released in this order when the channel closes.
    tagger_.reset();
    recognizer_.reset();
    detector_.reset();
  }

 private:
  void emit(std::uint64_t id, std::string text, bool final) {
    emit_caption(s_.events, s_.translation, Caption{id, std::move(text), final});
  }

  // A draft on screen is made final under its own id, so the page keeps it. fed_ and the sample
  // count restart because the buffer and the detector are emptied.
  void on_reset() {
    detector_->reset();
    detector_samples_ = 0;
    speech_.clear();
    if (in_speech_ && !last_draft_.empty()) emit(phrase_id_, last_draft_, true);
    last_draft_.clear();
    in_speech_ = false;
    fed_ = 0;
  }

  // NaN samples are kept out of the peak. The peak builds up across chunks until the next level is
  // emitted.
  void take_samples(const std::vector<float>& chunk) {
    for (float v : chunk) {
      if (!std::isnan(v)) peak_ = std::max(peak_, std::fabs(v));
    }
    speech_.insert(speech_.end(), chunk.begin(), chunk.end());
    if (!in_speech_ && tagger_) tag_buffer_.insert(tag_buffer_.end(), chunk.begin(), chunk.end());
  }

  // While no tagger is loaded, loading is retried every kTaggerRetry. Audio is tagged each 25,600
  // samples (1.6 s at 16 kHz) when its RMS exceeds 0.01, and the buffer is cleared either way.
  // During speech it is cleared, so only audio between phrases is tagged.
  void tag_outside_speech() {
    const SteadyTime now = s_.clock.now();
    if (!tagger_ && s_.load_tagger && now >= tagger_retry_) {
      tagger_retry_ = now + engine::kTaggerRetry;
      tagger_ = s_.load_tagger();
    }
    if (tag_buffer_.size() >= engine::kTagSamples) {
      float sum = 0;
      for (float v : tag_buffer_) sum += v * v;
      const float rms = std::sqrt(sum / static_cast<float>(tag_buffer_.size()));
      if (rms > engine::kTagRms && tagger_) tag_sound(*tagger_, tag_buffer_, s_.clock.now(), s_.events);
      tag_buffer_.clear();
    }
    if (in_speech_) tag_buffer_.clear();
  }

  void maybe_emit_level() {
    const SteadyTime now = s_.clock.now();
    if (now < level_deadline_) return;
    emit_level(s_.events, std::min(peak_, 1.0f));
    level_deadline_ = now + engine::kLevelPeriod;
    peak_ = 0;
  }

  void feed_detector() {
    // Only whole windows are fed; fewer than 512 leftover samples wait for the next chunk. A
    // detection opens a new phrase id and schedules the first draft one interval later.
    while (fed_ + engine::kWindow <= speech_.size()) {
      detector_->accept(std::span<const float>(speech_.data() + fed_, engine::kWindow));
      if (!in_speech_ && detector_->detected()) {
        ++phrase_id_;
        last_draft_.clear();
        draft_deadline_ = s_.clock.now() + draft_interval_;
        in_speech_ = true;
      }
      fed_ += engine::kWindow;
      detector_samples_ += engine::kWindow;
    }
  }

  // Keeps the library's sample positions far from their 32-bit limit on long
  // runs. Only outside speech and after the finished segments were taken, so
  // no phrase is lost.
  void renew_detector() {
    if (in_speech_ || detector_samples_ < s_.detector_reset_samples) return;
    detector_->reset();
    detector_samples_ = 0;
  }

  void trim_or_draft() {
    // Outside speech, only the last 16,384 samples (about 1 s) are kept, so the start of a phrase
    // before detection is not lost. fed_ shifts with the cut: 20,000 held and 19,968 fed remove
    // 3,616 and leave fed_ at 16,352.
    if (!in_speech_ && speech_.size() > engine::kKeptBeforeSpeech) {
      const std::size_t removed = speech_.size() - engine::kKeptBeforeSpeech;
      speech_.erase(speech_.begin(), speech_.begin() + static_cast<std::ptrdiff_t>(removed));
      fed_ = fed_ > removed ? fed_ - removed : 0;
      return;
    }
    if (in_speech_ && s_.clock.now() >= draft_deadline_) {
      const SteadyTime start = s_.clock.now();
      std::string text = recognizer_->recognize(speech_);
      const SteadyTime end = s_.clock.now();
      draft_interval_ = next_draft_interval(end - start);
      draft_deadline_ = end + draft_interval_;
      // An empty or unchanged draft is not emitted again.
      if (!text.empty() && text != last_draft_) {
        emit(phrase_id_, text, false);
        last_draft_ = std::move(text);
      }
    }
  }

  void finish_segments() {
    bool first = true;
    for (;;) {
      std::optional<std::vector<float>> segment = detector_->take_segment();
      if (!segment) break;
      std::uint64_t id = 0;
      std::vector<float> own;
      const std::vector<float>* audio = nullptr;
      // The first segment of a phrase in progress is recognised from speech_, so its pre-speech
      // audio is included and it keeps the draft's id. Further segments in the same turn get new
      // ids and their own audio.
      if (first && in_speech_) {
        id = phrase_id_;
        audio = &speech_;
      } else {
        id = ++phrase_id_;
        own = std::move(*segment);
        audio = &own;
      }
      // Cloud translation receives only non-empty audio up to 320,000 samples (20 s at 16 kHz).
      if (s_.translation != nullptr && s_.translation->backend() == TranslationBackend::cloud &&
          !audio->empty() && audio->size() <= engine::kMaxServerPhrase) {
        s_.translation->enqueue(PhraseAudio{id, *audio});
      }
      std::string text = recognizer_->recognize(*audio);
      if (tagger_) tag_sound(*tagger_, *audio, s_.clock.now(), s_.events);
      if (!text.empty()) {
        emit(id, std::move(text), true);
      } else if (!last_draft_.empty()) {
        emit(id, "", true);
      }
      speech_.clear();
      last_draft_.clear();
      first = false;
      in_speech_ = false;
      fed_ = 0;
    }
  }

  // A reference to the caller's setup, which must outlive the loop.
  EngineSetup& s_;
  std::unique_ptr<SpeechDetector> detector_;
  std::unique_ptr<SpeechRecognizer> recognizer_;
  std::optional<TaggerState> tagger_;

  std::vector<float> speech_;
  std::size_t fed_ = 0;
  std::uint64_t detector_samples_ = 0;
  bool in_speech_ = false;
  std::uint64_t phrase_id_ = 0;
  std::string last_draft_;
  milliseconds draft_interval_ = engine::kFirstDraftInterval;
  SteadyTime draft_deadline_;
  SteadyTime level_deadline_;
  float peak_ = 0;
  std::vector<float> tag_buffer_;
  SteadyTime tagger_retry_;
};

}  // namespace

// A load error returns before on_ready is called. The tagger loads after on_ready, and its absence
// does not stop the loop.
Status run_engine(EngineSetup& setup) {
  Result<LoadedRecognizer> models = setup.load_recognizer();
  if (!models) return std::unexpected(models.error());
  if (setup.on_ready) setup.on_ready();
  std::optional<TaggerState> tagger = setup.load_tagger ? setup.load_tagger() : std::nullopt;
  EngineLoop loop(setup, std::move(*models), std::move(tagger));
  loop.run();
  return {};
}

}  // namespace auro
