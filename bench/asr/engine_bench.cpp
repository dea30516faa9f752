// Prints the engine's own cost: the Silero detector per 512-sample window,
// and the engine loop with that detector per second of 16 kHz audio, fed in
// 15 ms chunks as the capture sends them. Recognition is replaced by a
// recogniser that answers at once, so its (model-dependent) cost is excluded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "asr/engine_loop.h"
#include "asr/recognizer.h"

namespace {

using namespace auro;

// Walks the RIFF chunks after the 12-byte file header, each led by a 4-byte id and a 4-byte size,
// until the "data" chunk, and turns its 16-bit samples into floats by dividing by 32768, so -32768
// becomes -1.0. A missing file or one without a data chunk gives an empty vector.
std::vector<float> speech() {
  std::ifstream in(std::string(AURO_ASR_FIXTURES) + "/speech.wav", std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, b.data() + pos + 4, 4);
    if (std::memcmp(b.data() + pos, "data", 4) == 0) {
      // Bounded by both the declared chunk size and the bytes actually read, so a truncated data
      // chunk yields only the samples present.
      for (std::size_t i = 0; i + 1 < size && pos + 8 + i + 1 < b.size(); i += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, b.data() + pos + 8 + i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    // Chunks are padded to an even length: a 5-byte chunk advances pos by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return out;
}

class NullSink : public EventSink {
 public:
  void emit(std::string_view, const EventPayload&) override {}
  void emit_to(std::string_view, std::string_view, const EventPayload&) override {}
};

class InstantRecognizer : public SpeechRecognizer {
 public:
  std::string recognize(std::span<const float>) override { return "x"; }
};

// Hands out the chunks in order, ignoring the deadline, and reports closed once every chunk has
// been given.
class ChunkInbox : public AudioInbox {
 public:
  explicit ChunkInbox(std::vector<std::vector<float>> chunks) : chunks_(std::move(chunks)) {}
  Received receive_until(SteadyTime, AudioMsg& out) override {
    if (next_ == chunks_.size()) return Received::closed;
    out = chunks_[next_++];
    return Received::message;
  }

 private:
  std::vector<std::vector<float>> chunks_;
  std::size_t next_ = 0;
};

void BM_DetectorWindow(benchmark::State& state) {
  const std::vector<float> audio = speech();
  auto detector = load_detector(AURO_SILERO_VAD, kDefaultVadThreshold);
  if (!detector) {
    state.SkipWithError(detector.error().c_str());
    return;
  }
  std::size_t at = 0;
  for (auto _ : state) {
    // Wraps back to the start when fewer than 512 samples remain, so the detector keeps seeing the
    // same speech over and over.
    if (at + 512 > audio.size()) at = 0;
    (*detector)->accept(std::span<const float>(audio.data() + at, 512));
    at += 512;
    // Drains any finished segments each window so they do not pile up inside the detector across
    // iterations.
    while ((*detector)->take_segment()) {
    }
  }
  state.SetLabel("per 512-sample window (32 ms of audio)");
}
BENCHMARK(BM_DetectorWindow)->Unit(benchmark::kMicrosecond);

void BM_EnginePerAudioSecond(benchmark::State& state) {
  const std::vector<float> audio = speech();
  constexpr std::size_t kChunk = 240;  // 15 ms
  std::vector<std::vector<float>> chunks;
  // A tail shorter than 240 samples is dropped, so `seconds` counts only audio actually fed.
  for (std::size_t at = 0; at + kChunk <= audio.size(); at += kChunk) {
    chunks.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(at),
                        audio.begin() + static_cast<std::ptrdiff_t>(at + kChunk));
  }
  // For example, 1000 chunks of 240 samples are 240000 samples, 15 s at 16 kHz.
  const double seconds = static_cast<double>(chunks.size() * kChunk) / 16000.0;
  NullSink sink;
  for (auto _ : state) {
    // A fresh detector and inbox are built each iteration, outside the timing, because run_engine
    // consumes the inbox and the detector is moved into the engine.
    state.PauseTiming();
    auto detector = load_detector(AURO_SILERO_VAD, kDefaultVadThreshold);
    if (!detector) {
      state.SkipWithError(detector.error().c_str());
      return;
    }
    ChunkInbox inbox(chunks);
    std::unique_ptr<SpeechDetector> d = std::move(*detector);
    // The loader captures d by reference and moves it out, pairing it with the instant recogniser.
    EngineSetup setup{[&]() -> Result<LoadedRecognizer> {
                        return LoadedRecognizer{std::move(d), std::make_unique<InstantRecognizer>()};
                      },
                      [] { return std::optional<TaggerState>(); },
                      [] {},
                      inbox,
                      real_clock(),
                      sink,
                      nullptr};
    state.ResumeTiming();
    benchmark::DoNotOptimize(run_engine(setup));
  }
  // kIsRate divides the audio seconds processed by the measured time and kInvert flips it: 10
  // iterations of 15 s audio over 0.3 s give 150 / 0.3 = 500, inverted 0.002 s per audio second.
  state.counters["per_audio_second"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("detector + loop, recogniser excluded; per_audio_second in seconds");
}
BENCHMARK(BM_EnginePerAudioSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
