/*
 * Runs translate_text end to end on the tiny fixture models, with the runtime library the build
 * points to. The TranslateText suite loads one LocalTranslator per suite and shares it across its
 * tests. The model repeats its input, so the outputs show sentence splitting, joining, tidying and
 * glossary handling. A separate suite loads a decoder variant that yields empty sentences.
 */
#include <gtest/gtest.h>

#include "glossary/glossary_apply.h"
#include "glossary/glossary_compile.h"
#include "model_folder.h"
#include "mt/local_translation.h"

namespace auro::mt {
namespace {

const std::filesystem::path kRuntime = AURO_ORT_LIBRARY;

class TranslateText : public ::testing::Test {
 protected:
  // The folder must exist before loading, because the translator reads its model files from it.
  // Both objects live on the heap so that they outlast each test.
  static void SetUpTestSuite() {
    folder_ = new test::ModelFolder();
    auto model = load_translator(folder_->path(), kRuntime, 2);
    ASSERT_TRUE(model) << model.error();
    model_ = new LocalTranslator(std::move(*model));
  }
  // The translator is deleted before the folder that holds its files.
  static void TearDownTestSuite() {
    delete model_;
    delete folder_;
  }
  // Each call fixes rus_Cyrl as the target and "all" as the last argument. The source language
  // defaults to eng_Latn.
  static Result<std::string> run(std::string_view text, std::string_view source = "eng_Latn") {
    return translate_text(*model_, text, source, "rus_Cyrl", "all");
  }
  static test::ModelFolder* folder_;
  static LocalTranslator* model_;
};
test::ModelFolder* TranslateText::folder_ = nullptr;
LocalTranslator* TranslateText::model_ = nullptr;

// The echo model gives each sentence back, so what comes out shows the
// sentence split, the joining and the clean-up.
TEST_F(TranslateText, SentencesAreTranslatedOneByOneAndJoined) {
  // Each sentence comes back with a capital first letter, and the sentences are joined with one
  // space.
  auto out = run("hello there. how are you?");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Hello there. How are you?");
}

TEST_F(TranslateText, EmptyOrBlankTextNeedsNoModelRun) {
  // The language codes here are not known to the model, yet the call succeeds. That shows blank
  // input returns "" before the codes are checked.
  for (std::string_view text : {"", "   ", "\t\n"}) {
    auto out = translate_text(*model_, text, "xxx_Xxxx", "yyy_Yyyy", "all");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "");
  }
}

TEST_F(TranslateText, UnknownSourceCodeFails) {
  // An unknown source code fails with a message that names the code.
  auto out = translate_text(*model_, "hello", "deu_Latn", "rus_Cyrl", "all");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "язык deu_Latn не знаком модели");
}

TEST_F(TranslateText, SpacesBeforePunctuationAndPronounDashesAreTidied) {
  // Spaces before "," and "!" are dropped. With a rus_Cyrl source, "I - healing" loses its dash.
  auto out = run("hello there , how are you !");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Hello there, how are you!");
  auto dash = run("I - healing the team", "rus_Cyrl");
  ASSERT_TRUE(dash) << dash.error();
  EXPECT_EQ(*dash, "I healing the team");
}

TEST_F(TranslateText, GlossaryTermsComeBackInPlaceOfTheirMarkers) {
  // Only the first placeholder's replacement is checked for in the output, and no "ZQ" may remain
  // in it.
  const std::string text = "we are pushing mid, cover me";
  auto glossary = glossary_for("en", "all");
  ASSERT_TRUE(glossary);
  PreparedText prepared = apply_terms_and_pre(*glossary, text);
  ASSERT_FALSE(prepared.placeholders.empty());
  auto out = run(text);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->find(prepared.placeholders[0].replacement), std::string::npos) << *out;
  EXPECT_EQ(out->find("ZQ"), std::string::npos) << *out;
}

TEST_F(TranslateText, AGlossaryCallIsTheAnswerAsItStands) {
  auto glossary = glossary_for("en", "all");
  ASSERT_TRUE(glossary);
  ASSERT_FALSE(glossary->calls.empty());
  // The first call in the glossary, sent as input, must come back as exactly its stored answer.
  const auto& [key, answer] = *glossary->calls.begin();
  auto out = run(key);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, answer);
}

}  // namespace
}  // namespace auro::mt

namespace auro::mt {
namespace {

TEST(TranslateTextEmptySentences, EmptySentencesKeepTheirPlaceInTheJoin) {
  // The decoder_eos variant yields an empty translation for every sentence. Three empty sentences
  // joined by single spaces give two spaces.
  test::ModelFolder folder("decoder_eos.onnx");
  auto model = load_translator(folder.path(), kRuntime, 2);
  ASSERT_TRUE(model) << model.error();
  auto out = translate_text(*model, "hello. there. you", "eng_Latn", "rus_Cyrl", "all");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "  ");
}

}  // namespace
}  // namespace auro::mt
