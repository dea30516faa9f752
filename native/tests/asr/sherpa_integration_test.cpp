// The real sherpa-onnx library with the real Silero detector and the tiny
// models that make_models.py builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "asr/channel_inbox.h"
#include "asr/engine_loop.h"
#include "asr/recognizer.h"
#include "asr/sherpa_handles.h"
#include "asr/sound_tagger.h"
#include "test_support/recording_sink.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace auro {
namespace {

// The build must define AURO_ASR_FIXTURES and AURO_SILERO_VAD; the fixture files are only read,
// and every test copies them into its own temporary directory before using them.
const fs::path kFixtures = AURO_ASR_FIXTURES;
const fs::path kSilero = AURO_SILERO_VAD;

// 16-bit PCM mono WAV as floats in [-1, 1).
std::vector<float> read_wav(const fs::path& path) {
  // Returns an empty vector if no "data" chunk is found, including when the file cannot be opened
  // and bytes stays empty.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Skips the 12-byte RIFF header: tag, total size and form type.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::string id(bytes.data() + pos, 4);
    std::uint32_t size = 0;
    // The chunk size is copied raw into a uint32, so it is read correctly only on a little-endian
    // host, which matches WAV's byte order.
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (id == "data") {
      // Two bytes per sample: a 64000-byte data chunk gives 32000 samples, two seconds at 16 kHz.
      std::vector<float> out(size / 2);
      for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + pos + 8 + 2 * i, 2);
        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        out[i] = static_cast<float>(v) / 32768.0f;
      }
      return out;
    }
    // RIFF pads odd-sized chunks to even length, so a 5-byte chunk moves pos on by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return {};
}

void write_garbage(const fs::path& path) {
  // trunc leaves a file that exists but cannot load, which keeps the "corrupt" cases apart from
  // the "missing" ones.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "this is not an onnx model at all, just some bytes that claim otherwise";
}

// The first field is the folder's parent, the models root: models() / "ctc" gives the root
// models() and the tokens file models()/ctc/tokens.txt.
SpeechModelPaths ctc_paths(const fs::path& folder, const fs::path& vad) {
  return {folder.parent_path(), vad.string(), (folder / "tokens.txt").string(),
          Ctc{(folder / "model.int8.onnx").string()}};
}

// Same layout with three transducer files; only the encoder uses the int8 file name.
SpeechModelPaths transducer_paths(const fs::path& folder, const fs::path& vad) {
  return {folder.parent_path(), vad.string(), (folder / "tokens.txt").string(),
          Transducer{(folder / "encoder.int8.onnx").string(), (folder / "decoder.onnx").string(),
                          (folder / "joiner.onnx").string()}};
}

// Each test gets a fresh TempDir holding copies of the fixture models and the detector, so tests
// that delete or overwrite files never affect each other.
class SherpaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kFixtures / "models", dir_.path() / "models", fs::copy_options::recursive);
    fs::copy_file(kSilero, dir_.path() / "silero_vad.onnx");
  }
  fs::path models() const { return dir_.path() / "models"; }
  fs::path vad() const { return dir_.path() / "silero_vad.onnx"; }
  test::TempDir dir_;
};

TEST_F(SherpaTest, LibraryIsTheExpectedVersion) { EXPECT_TRUE(check_sherpa_version().has_value()); }

TEST_F(SherpaTest, SileroFindsBothSpokenUtterances) {
  std::vector<float> audio = read_wav(kFixtures / "speech.wav");
  // More than 96000 samples, six seconds at 16 kHz, leaves room for two utterances.
  ASSERT_GT(audio.size(), 16000u * 6);
  auto detector = load_detector(vad().string(), kDefaultVadThreshold);
  ASSERT_TRUE(detector.has_value()) << detector.error();
  std::vector<std::size_t> lengths;
  bool saw_speech = false;
  // Audio is fed in whole 512-sample windows, and any tail shorter than a window is dropped;
  // segments are drained after every window so none pile up.
  for (std::size_t at = 0; at + 512 <= audio.size(); at += 512) {
    (*detector)->accept(std::span<const float>(audio.data() + at, 512));
    // Latches any window in which detected() was true, so the check does not depend on the state
    // after the last window.
    saw_speech = saw_speech || (*detector)->detected();
    while (auto seg = (*detector)->take_segment()) lengths.push_back(seg->size());
  }
  EXPECT_TRUE(saw_speech);
  // Exactly two segments, each between 32000 and 96000 samples, that is two to six seconds.
  ASSERT_EQ(lengths.size(), 2u);
  for (std::size_t n : lengths) {
    EXPECT_GT(n, 16000u * 2);  // the sentence lasts about three and a half seconds
    EXPECT_LT(n, 16000u * 6);
  }
}

TEST_F(SherpaTest, ResetForgetsAnOpenSegment) {
  std::vector<float> audio = read_wav(kFixtures / "speech.wav");
  auto detector = load_detector(vad().string(), kDefaultVadThreshold);
  ASSERT_TRUE(detector.has_value());
  // Stop half-way through the first utterance, reset, then feed silence.
  for (std::size_t at = 0; at + 512 <= 16000u * 3; at += 512) {
    (*detector)->accept(std::span<const float>(audio.data() + at, 512));
  }
  (*detector)->reset();
  // 100 windows of 512 zeros is 51200 samples, 3.2 s of silence, after which still no segment may
  // come out.
  std::vector<float> silence(512, 0.0f);
  for (int i = 0; i < 100; ++i) (*detector)->accept(silence);
  EXPECT_FALSE((*detector)->take_segment().has_value());
}

TEST_F(SherpaTest, CtcModelLoadsAndDecodes) {
  auto loaded = load_recognizer(ctc_paths(models() / "ctc", vad()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  std::vector<float> audio = read_wav(kFixtures / "speech.wav");
  // Keeps the first 32000 samples, two seconds, which must decode to one word.
  audio.resize(16000 * 2);
  EXPECT_EQ(loaded->recognizer->recognize(audio), "hello");
}

TEST_F(SherpaTest, TransducerModelLoadsAndDecodes) {
  auto loaded = load_recognizer(transducer_paths(models() / "transducer", vad()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  std::vector<float> audio = read_wav(kFixtures / "speech.wav");
  audio.resize(16000 * 2);
  // The expected text differs from the CTC case, so mixing up the two path layouts fails one of
  // the two tests.
  EXPECT_EQ(loaded->recognizer->recognize(audio), "привет");
}

// Each case damages one file in its own copy and expects the exact constant text: detector faults
// give kVadLoadError under either layout, and model or token faults give kRecognizerLoadError.
TEST_F(SherpaTest, LoadFailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& models, const fs::path& vad)> damage;
    bool transducer;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing detector", [](auto&, auto& v) { fs::remove(v); }, false, kVadLoadError},
      {"corrupt detector", [](auto&, auto& v) { write_garbage(v); }, true, kVadLoadError},
      {"missing ctc model", [](auto& m, auto&) { fs::remove(m / "ctc/model.int8.onnx"); }, false,
       kRecognizerLoadError},
      {"corrupt ctc model", [](auto& m, auto&) { write_garbage(m / "ctc/model.int8.onnx"); }, false,
       kRecognizerLoadError},
      {"missing tokens", [](auto& m, auto&) { fs::remove(m / "ctc/tokens.txt"); }, false, kRecognizerLoadError},
      {"corrupt joiner", [](auto& m, auto&) { write_garbage(m / "transducer/joiner.onnx"); }, true,
       kRecognizerLoadError},
      {"missing encoder", [](auto& m, auto&) { fs::remove(m / "transducer/encoder.int8.onnx"); }, true,
       kRecognizerLoadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, copied from the test's own copy, so damage never carries over to
    // the next case.
    test::TempDir dir;
    fs::copy(models(), dir.path() / "models", fs::copy_options::recursive);
    fs::copy_file(vad(), dir.path() / "silero_vad.onnx");
    c.damage(dir.path() / "models", dir.path() / "silero_vad.onnx");
    // The transducer flag picks both the folder and the file layout the loader is asked for.
    auto paths = c.transducer ? transducer_paths(dir.path() / "models/transducer", dir.path() / "silero_vad.onnx")
                              : ctc_paths(dir.path() / "models/ctc", dir.path() / "silero_vad.onnx");
    auto loaded = load_recognizer(paths);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
  }
}

TEST_F(SherpaTest, TaggerLoadsAndEmitsOneTagPerCall) {
  // load_tagger only looks under kTaggerFolder, so the ced fixture is copied there first.
  fs::create_directories(models() / kTaggerFolder);
  fs::copy(models() / "ced", models() / kTaggerFolder, fs::copy_options::recursive);
  auto state = load_tagger(models());
  ASSERT_TRUE(state.has_value());
  std::vector<float> audio = read_wav(kFixtures / "speech.wav");
  // 25600 samples, 1.6 s at 16 kHz.
  audio.resize(25600);
  test::RecordingSink sink;
  const SteadyTime t0{};
  tag_sound(*state, audio, t0, sink);
  // "dog" is now cooling down, so the next call shows music.
  tag_sound(*state, audio, t0 + std::chrono::seconds(1), sink);
  // Both are cooling down now.
  tag_sound(*state, audio, t0 + std::chrono::seconds(2), sink);
  // Three calls give two "sound" events; the third call emits nothing.
  auto sounds = sink.payloads("sound");
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0], "dog");
  EXPECT_EQ(sounds[1], "music");
}

// Every failure here gives an empty result rather than an error text: no folder, labels missing,
// or a model that cannot load.
TEST_F(SherpaTest, TaggerMissingOrCorruptIsNone) {
  EXPECT_FALSE(load_tagger(models()).has_value());  // no tagger folder at all
  fs::create_directories(models() / kTaggerFolder);
  fs::copy_file(models() / "ced/model.int8.onnx", models() / kTaggerFolder / kTaggerModelFile);
  EXPECT_FALSE(tagger_files(models()).has_value());  // labels missing
  EXPECT_FALSE(load_tagger(models()).has_value());
  fs::copy_file(models() / "ced/class_labels_indices.csv", models() / kTaggerFolder / kTaggerLabelsFile);
  // The labels are now present and tagger_files can pass, so this load fails on the model itself.
  write_garbage(models() / kTaggerFolder / kTaggerModelFile);
  EXPECT_FALSE(load_tagger(models()).has_value());
}

TEST_F(SherpaTest, TaggerFolderInPlaceOfAFileDoesNotCount) {
  // A directory at the model's file name, next to real labels, is not accepted as the model file.
  fs::create_directories(models() / kTaggerFolder / kTaggerModelFile);
  fs::copy_file(models() / "ced/class_labels_indices.csv", models() / kTaggerFolder / kTaggerLabelsFile);
  EXPECT_FALSE(tagger_files(models()).has_value());
}

TEST_F(SherpaTest, EngineLoopCaptionsBothUtterancesOfTheRecording) {
  std::vector<float> audio = read_wav(kFixtures / "speech.wav");
  auto [tx, rx] = make_channel<AudioMsg>();
  // 240 samples is 15 ms at 16 kHz, and the last chunk may be shorter. All audio is queued and the
  // sender closed before the loop runs, so the loop meets the end of its input and returns.
  for (std::size_t at = 0; at < audio.size(); at += 240) {  // 15 ms chunks, as the capture sends
    const std::size_t end = std::min(audio.size(), at + 240);
    tx.send(AudioMsg(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                        audio.begin() + static_cast<std::ptrdiff_t>(end))));
  }
  tx.close();
  ChannelInbox inbox(std::move(rx));
  test::RecordingSink sink;
  const SpeechModelPaths paths = ctc_paths(models() / "ctc", vad());
  int ready = 0;
  // The tagger loader returns an empty optional, so no sound tags are produced, and the ready
  // callback counts its calls.
  EngineSetup setup{[&] { return load_recognizer(paths); },
                    [] { return std::optional<TaggerState>(); },
                    [&] { ++ready; },
                    inbox,
                    real_clock(),
                    sink,
                    nullptr};
  ASSERT_TRUE(run_engine(setup).has_value());
  // The ready callback runs exactly once for one successful load.
  EXPECT_EQ(ready, 1);
  std::vector<nlohmann::json> finals;
  // Drafts may come any number of times, but each must read "hello"; the finals must be exactly
  // two, with ids 1 and 2 in order.
  for (const auto& c : sink.payloads("caption")) {
    if (c["final"] == true) finals.push_back(c);
    else EXPECT_EQ(c["text"], "hello");  // any draft shown on the way
  }
  EXPECT_EQ(finals, (std::vector<nlohmann::json>{{{"id", 1}, {"text", "hello"}, {"final", true}},
                                                 {{"id", 2}, {"text", "hello"}, {"final", true}}}));
  EXPECT_FALSE(sink.payloads("level").empty());
}

}  // namespace
}  // namespace auro
