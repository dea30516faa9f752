/*
 * Checks the local translator against tiny test models. load_translator opens the encoder, decoder
 * and tokenizer in a ModelFolder and collects the decoder's cache inputs and outputs by name.
 * translate_sentence encodes once, then decodes step by step with the caches passed from run to
 * run. ModelFolder's arguments pick the decoder file, the encoder file and whether a tokenizer is
 * present, and an empty name leaves that file out. Table tests pin split_sentences, argmax and
 * strip_eos.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mt/local_translation.h"
#include "mt/local_translator.h"
#include "model_folder.h"

namespace auro::mt {
namespace {

using test::ModelFolder;

const std::filesystem::path kRuntime = AURO_ORT_LIBRARY;

Result<LocalTranslator> load(const ModelFolder& folder) { return load_translator(folder.path(), kRuntime, 2); }

// Matching is by case-sensitive prefix, so "presentation" counts as a cache output while
// "Past_key_values…" does not count as an input.
TEST(CacheNames, InputsAndOutputsAreRecognisedByTheirBeginning) {
  EXPECT_TRUE(is_cache_input("past_key_values.0.decoder.key"));
  EXPECT_TRUE(is_cache_input("past_key_values"));
  EXPECT_FALSE(is_cache_input("Past_key_values.0.decoder.key"));
  EXPECT_FALSE(is_cache_input("pkv.0"));
  EXPECT_FALSE(is_cache_input("input_ids"));
  EXPECT_TRUE(is_cache_output("present.0.encoder.value"));
  EXPECT_TRUE(is_cache_output("presentation"));
  EXPECT_FALSE(is_cache_output("Present.0"));
  EXPECT_FALSE(is_cache_output("logits"));
}

// The tiny model has two layers, each with decoder and encoder key and value, which gives 8 cache
// names. Both lists keep the order the model declares.
TEST(LoadTranslator, LoadsTheTinyModelWithItsCacheNamesInModelOrder) {
  ModelFolder folder;
  auto model = load(folder);
  ASSERT_TRUE(model) << model.error();
  ASSERT_EQ(model->cache_inputs.size(), 8u);
  EXPECT_EQ(model->cache_inputs.front(), "past_key_values.0.decoder.key");
  EXPECT_EQ(model->cache_outputs.front(), "present.0.decoder.key");
  EXPECT_EQ(model->cache_outputs.back(), "present.1.encoder.value");
  EXPECT_TRUE(model->tokenizer.token_to_id("rus_Cyrl"));
}

// This decoder declares its outputs starting with present.1.encoder.value. The loader keeps that
// order rather than matching it to the inputs.
TEST(LoadTranslator, CacheOutputsInAnotherOrderStillLoadAndKeepTheirOrder) {
  ModelFolder folder("decoder_reordered.onnx");
  auto model = load(folder);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->cache_inputs.front(), "past_key_values.0.decoder.key");
  EXPECT_EQ(model->cache_outputs.front(), "present.1.encoder.value");
}

struct LoadFailure {
  const char* name;
  std::string decoder;
  std::string encoder;
  bool tokenizer;
  std::string error_start;
};

// An empty error_start means the message only has to mention tokenizer.json. A start ending in ":
// " must be followed by some detail. 0/0 and 48/47 cache counts are rejected, while the next test
// shows 48/48 loads.
TEST(LoadTranslator, EachBrokenFolderGivesItsError) {
  const std::vector<LoadFailure> cases = {
      {"no encoder", "decoder_merged.onnx", "", true, "не открылась модель encoder_model.onnx: "},
      {"no decoder", "", "encoder_model.onnx", true, "не открылась модель decoder_merged.onnx: "},
      {"damaged decoder", "decoder_damaged.onnx", "encoder_model.onnx", true,
       "не открылась модель decoder_merged.onnx: "},
      {"no tokenizer", "decoder_merged.onnx", "encoder_model.onnx", false, ""},
      {"no cache", "decoder_no_cache.onnx", "encoder_model.onnx", true,
       "неожиданная модель перевода: 0 входов кэша, 0 выходов"},
      {"48 and 47", "decoder_48_47.onnx", "encoder_model.onnx", true,
       "неожиданная модель перевода: 48 входов кэша, 47 выходов"},
  };
  for (const LoadFailure& c : cases) {
    ModelFolder folder(c.decoder, c.encoder, c.tokenizer);
    auto model = load(folder);
    ASSERT_FALSE(model) << c.name;
    if (c.error_start.empty()) {
      EXPECT_NE(model.error().find("tokenizer.json"), std::string::npos) << c.name << ": " << model.error();
    } else {
      EXPECT_TRUE(model.error().starts_with(c.error_start)) << c.name << ": " << model.error();
      if (c.error_start.ends_with(": ")) {
        EXPECT_GT(model.error().size(), c.error_start.size()) << c.name;
      }
    }
  }
}

TEST(LoadTranslator, FortyEightCachePairsLoad) {
  ModelFolder folder("decoder_48_48.onnx");
  auto model = load(folder);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->cache_inputs.size(), 48u);
}

// Relies on the runtime already loaded by earlier calls in the same process, so the nonexistent
// path must not matter.
TEST(LoadTranslator, LaterCallsIgnoreTheirRuntimePath) {
  ModelFolder folder;
  auto model = load_translator(folder.path(), "/nonexistent/libonnxruntime.so", 2);
  EXPECT_TRUE(model) << model.error();
}

class Sentence : public ::testing::Test {
 protected:
  // Loads a fresh folder with the chosen decoder and translates eng_Latn to rus_Cyrl. Failures
  // come back as prefixed strings, so each EXPECT_EQ shows the cause.
  static std::string echo(const std::string& text, const std::string& decoder = "decoder_merged.onnx") {
    ModelFolder folder(decoder);
    auto model = load(folder);
    if (!model) return "load failed: " + model.error();
    auto out = translate_sentence(*model, text, "eng_Latn", "rus_Cyrl");
    return out ? *out : "error: " + out.error();
  }
};

// The echo model gives the source back only when both caches travel from run
// to run as they must.
TEST_F(Sentence, EchoModelRepeatsTheSentenceThroughTheCaches) {
  EXPECT_EQ(echo("Hello there, how are you doing today?"), "Hello there, how are you doing today?");
  EXPECT_EQ(echo("Привет, как дела?"), "Привет, как дела?");
}

TEST_F(Sentence, ASentenceWithoutIdsStillRunsTheModel) {
  EXPECT_EQ(echo("\u200b"), "");
}

// This decoder gives the end id at its first step, so the text is empty.
TEST_F(Sentence, EndIdAtOnceGivesTheEmptyText) { EXPECT_EQ(echo("Hello there", "decoder_eos.onnx"), ""); }

// The endless decoder always picks id 5. Output is capped at 96 steps and must equal the
// tokenizer's decoding of 96 fives.
TEST_F(Sentence, DecodingStopsAfterNinetySixSteps) {
  ModelFolder folder("decoder_endless.onnx");
  auto model = load(folder);
  ASSERT_TRUE(model);
  auto out = translate_sentence(*model, "Hello", "eng_Latn", "rus_Cyrl");
  ASSERT_TRUE(out) << out.error();
  std::vector<std::uint32_t> five(96, 5);
  auto expected = model->tokenizer.decode(five, true);
  ASSERT_TRUE(expected);
  EXPECT_EQ(*out, *expected);
  EXPECT_FALSE(out->empty());
}

TEST_F(Sentence, BrokenModelsGiveTheirErrors) {
  EXPECT_EQ(echo("Hello", "decoder_no_encoder_cache.onnx"), "error: модель перевода не отдала кэш внимания");
  EXPECT_EQ(echo("Hello", "decoder_scalar_logits.onnx"), "error: пустые логиты");
  EXPECT_EQ(echo("Hello", "decoder_no_logits.onnx"), "error: модель перевода не вернула логиты");
}

// The folder loads, but the encoder gives no state output, so translation fails at the first run.
TEST(SentenceErrors, EncoderWithoutStateFails) {
  ModelFolder folder("decoder_merged.onnx", "encoder_no_state.onnx");
  auto model = load(folder);
  ASSERT_TRUE(model) << model.error();
  auto out = translate_sentence(*model, "Hello", "eng_Latn", "rus_Cyrl");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "энкодер не вернул состояние");
}

// The source code is checked first. With both unknown, the error names deu_Latn; only a known
// source lets the target's error show.
TEST(SentenceErrors, UnknownLanguageCodesFailSourceFirst) {
  ModelFolder folder;
  auto model = load(folder);
  ASSERT_TRUE(model);
  auto both = translate_sentence(*model, "Hello", "deu_Latn", "xxx_Xxxx");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "язык deu_Latn не знаком модели");
  auto target = translate_sentence(*model, "Hello", "eng_Latn", "xxx_Xxxx");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "язык xxx_Xxxx не знаком модели");
}

// Sentences end after runs of . ! ? or …, even inside "3.14". Whitespace, including no-break and
// ideographic spaces, is trimmed, and blank input gives no sentences.
TEST(SplitSentences, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> sentences;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \t ", {}},
      {"без точек", {"без точек"}},
      {"Да. Нет!", {"Да.", "Нет!"}},
      {"3.14", {"3.", "14"}},
      {"Что?! Да...", {"Что?!", "Да..."}},
      {"...", {"..."}},
      {"Ну… ладно", {"Ну…", "ладно"}},
      {"a.b", {"a.", "b"}},
      {"  Раз.  Два  ", {"Раз.", "Два"}},
      {"\u00a0x.\u3000", {"x."}},
  };
  for (const Case& c : cases) {
    auto got = split_sentences(c.text);
    std::vector<std::string> strings(got.begin(), got.end());
    EXPECT_EQ(strings, c.sentences) << c.text;
  }
}

// Only a strictly greater value moves the pick, so the first of equal maxima wins. A NaN in the
// first place stays, since 5 > NaN is false, giving 0. A later NaN never wins, giving 2 for {1,
// NaN, 2}. Empty input gives 0.
TEST(Argmax, FirstOfEqualMaximaAndNaNRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    std::size_t index;
  };
  const std::vector<Case> cases = {
      {{1, 3, 3}, 1}, {{}, 0}, {{nan, 5}, 0}, {{1, nan, 2}, 2}, {{-1, -0.5f}, 1}, {{7}, 0}, {{2, 2, 2}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(argmax(c.values), c.index);
}

// The first two tokens are dropped, then every 2. So {2, 481, 10, 2, 11, 2} becomes {10, 11}, and
// a two-token input becomes empty.
TEST(StripEos, SkipsTheFirstTwoAndEveryEndId) {
  std::vector<std::int64_t> tokens{2, 481, 10, 2, 11, 2};
  EXPECT_EQ(strip_eos(tokens), (std::vector<std::uint32_t>{10, 11}));
  std::vector<std::int64_t> start_only{7, 8};
  EXPECT_TRUE(strip_eos(start_only).empty());
}

}  // namespace
}  // namespace auro::mt
