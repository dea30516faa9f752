/*
 * Tests for the recogniser set-up helpers, each a pure function checked against a table of inputs
 * or a single config. The VAD threshold is parsed from a raw string that may be null, the
 * recogniser thread count comes from the processor count, and the sherpa-onnx VAD and recogniser
 * config structs are filled from model paths. Result JSON is reduced to its trimmed text, and
 * anything unreadable gives an empty string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "asr/recognizer.h"

namespace auro {
namespace {

// Only a whole decimal number is accepted; surrounding spaces, hex, a comma or a bare exponent
// fall back to 0.4. Values are not range-checked: -1 and 2 pass, overflow gives infinity,
// underflow gives 0, and "inf", "-Infinity" and NaN are read as they are.
TEST(VadThreshold, ParsesTheDecimalSyntaxAndFallsBackTo04) {
  struct Case {
    const char* raw;
    float want;
  } cases[] = {
      {nullptr, 0.4f}, {"", 0.4f},        {"abc", 0.4f},  {" 0.5", 0.4f}, {"0.5 ", 0.4f},
      {"0.55", 0.55f}, {"1e-1", 0.1f},     {"2", 2.0f},    {"+0.3", 0.3f}, {"-1", -1.0f},
      {".5", 0.5f},    {"5.", 5.0f},       {"1E2", 100.0f}, {".", 0.4f},   {"e5", 0.4f},
      {"1e", 0.4f},    {"0x10", 0.4f},     {"1,5", 0.4f},  {"\xff", 0.4f}, {"1e99", INFINITY},
      {"1e-99", 0.0f}, {"inf", INFINITY},  {"-Infinity", -INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_vad_threshold(c.raw), c.want) << (c.raw ? c.raw : "(unset)");
  }
  EXPECT_TRUE(std::isnan(parse_vad_threshold("NaN")));
  EXPECT_TRUE(std::isnan(parse_vad_threshold("nan")));
}

// Half the processors, held between 1 and 4, so 7 gives 3 and 16 gives 4; a count of 0 gives 2.
TEST(RecognizerThreads, HalfTheProcessorsBetweenOneAndFour) {
  struct Case {
    unsigned n;
    int want;
  } cases[] = {{0, 2}, {1, 1}, {3, 1}, {4, 2}, {5, 2}, {7, 3}, {8, 4}, {16, 4}};
  for (const Case& c : cases) EXPECT_EQ(recognizer_threads(c.n), c.want) << c.n;
}

TEST(VadConfig, HoldsTheEngineSettings) {
  const std::string path = "/m/silero_vad.onnx";
  SherpaOnnxVadModelConfig c = vad_config(path, 0.55f);
  EXPECT_STREQ(c.silero_vad.model, path.c_str());
  EXPECT_FLOAT_EQ(c.silero_vad.threshold, 0.55f);
  EXPECT_FLOAT_EQ(c.silero_vad.min_silence_duration, 0.5f);
  EXPECT_FLOAT_EQ(c.silero_vad.min_speech_duration, 0.2f);
  EXPECT_EQ(c.silero_vad.window_size, 512);
  EXPECT_FLOAT_EQ(c.silero_vad.max_speech_duration, 8.0f);
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_threads, 1);
  EXPECT_EQ(c.provider, nullptr);
  EXPECT_EQ(c.debug, 0);
  EXPECT_EQ(c.ten_vad.model, nullptr);
}

// The CTC variant fills only nemo_ctc; model_type, provider and decoding_method stay null, and no
// transducer field is set.
TEST(RecognizerConfig, EnglishIsCtcWithoutModelType) {
  SpeechModelPaths p{"/m", "/m/vad", "/m/en/tokens.txt", Ctc{"/m/en/model.int8.onnx"}};
  auto c = recognizer_config(p, 3);
  EXPECT_STREQ(c.model_config.nemo_ctc.model, "/m/en/model.int8.onnx");
  EXPECT_EQ(c.model_config.model_type, nullptr);
  EXPECT_EQ(c.model_config.transducer.encoder, nullptr);
  EXPECT_STREQ(c.model_config.tokens, "/m/en/tokens.txt");
  EXPECT_EQ(c.model_config.num_threads, 3);
  EXPECT_EQ(c.feat_config.sample_rate, 16000);
  EXPECT_EQ(c.feat_config.feature_dim, 80);
  EXPECT_EQ(c.max_active_paths, 4);
  EXPECT_EQ(c.decoding_method, nullptr);
  EXPECT_EQ(c.model_config.provider, nullptr);
}

// The transducer variant fills encoder, decoder and joiner, names the model type, and leaves the
// CTC model null.
TEST(RecognizerConfig, RussianIsANemoTransducer) {
  SpeechModelPaths p{"/m", "/m/vad", "/m/ru/tokens.txt", Transducer{"/m/ru/e", "/m/ru/d", "/m/ru/j"}};
  auto c = recognizer_config(p, 1);
  EXPECT_STREQ(c.model_config.transducer.encoder, "/m/ru/e");
  EXPECT_STREQ(c.model_config.transducer.decoder, "/m/ru/d");
  EXPECT_STREQ(c.model_config.transducer.joiner, "/m/ru/j");
  EXPECT_STREQ(c.model_config.model_type, "nemo_transducer");
  EXPECT_EQ(c.model_config.nemo_ctc.model, nullptr);
}

// Trimming also removes Unicode spaces such as the ideographic space, the no-break space and the
// line separator; a missing or non-string text field and input that is not JSON all give an empty
// string.
TEST(ResultText, IsTrimmedAndEmptyWhenUnreadable) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"text": " hello world "})", "hello world"},
      {R"({"text": " \n\t\r\n "})", ""},
      {"{\"text\": \"\u3000\u00a0\u043f\u0440\u0438\u0432\u0435\u0442\u2028\"}", "\u043f\u0440\u0438\u0432\u0435\u0442"},
      {R"({"tokens": []})", ""},
      {R"({"text": 5})", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of_result_json(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace auro
