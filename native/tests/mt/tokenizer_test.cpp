/*
 * Checks the Tokenizer two ways: against reference ids and texts stored beside the fixture
 * tokenizer.json, and against a small hand-written BPE file that the later tests change one field
 * at a time. fixture() loads the fixture file once for the whole process, and every reference and
 * behaviour test shares that object through a const reference. minimal() is the base for the file
 * tests: each case edits a fresh copy, serialises it and passes it to Tokenizer::from_json.
 * Results are tested for success, read with `*` or `->`, and their `error()` text is matched
 * either exactly or by a substring.
 */
#include "mt/tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_support/temp_dir.h"

namespace auro::mt {
namespace {

using nlohmann::json;

// Binary mode hands the bytes over unchanged, so the UTF-8 phrases and ids reach json::parse
// exactly as they were stored.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string kTokenizerPath = std::string(AURO_MT_FIXTURES) + "/tokenizer.json";

// The static local is built on the first call only, and C++ makes that first build thread-safe. A
// failed load throws runtime_error with the loader's message, so any test that calls fixture()
// fails with that text. The loaded tokenizer is moved out of the result into the static.
const Tokenizer& fixture() {
  static Tokenizer tokenizer = [] {
    auto t = Tokenizer::from_file(kTokenizerPath);
    if (!t) throw std::runtime_error(t.error());
    return std::move(*t);
  }();
  return tokenizer;
}

// The phrases of tokenizer_cases.json against what the reference tokenizer
// gave for them at build time.
TEST(TokenizerReference, EncodingMatchesTheReferenceOnEveryPhrase) {
  // The cases file and the reference file are parallel arrays under "encode". The size check makes
  // index i valid in both before the loop reads them.
  json cases = json::parse(read_text(AURO_MT_CASES));
  json ref = json::parse(read_text(std::string(AURO_MT_FIXTURES) + "/reference_ids.json"));
  ASSERT_EQ(cases["encode"].size(), ref["encode"].size());
  for (std::size_t i = 0; i < cases["encode"].size(); ++i) {
    std::string text = cases["encode"][i];
    auto ids = fixture().encode(text);
    ASSERT_TRUE(ids) << text << ": " << ids.error();
    EXPECT_EQ(*ids, ref["encode"][i].get<std::vector<std::uint32_t>>()) << "phrase: " << text;
  }
}

// Each id list is decoded twice. With skipping on, the result must match "decode"; with skipping
// off, it must match "decode_keep", at the same index.
TEST(TokenizerReference, DecodingMatchesTheReferenceWithAndWithoutSpecialTokens) {
  json cases = json::parse(read_text(AURO_MT_CASES));
  json ref = json::parse(read_text(std::string(AURO_MT_FIXTURES) + "/reference_ids.json"));
  for (std::size_t i = 0; i < cases["decode"].size(); ++i) {
    auto ids = cases["decode"][i].get<std::vector<std::uint32_t>>();
    auto skipped = fixture().decode(ids, true);
    auto kept = fixture().decode(ids, false);
    ASSERT_TRUE(skipped && kept);
    EXPECT_EQ(*skipped, ref["decode"][i].get<std::string>()) << "case " << i;
    EXPECT_EQ(*kept, ref["decode_keep"][i].get<std::string>()) << "case " << i;
  }
}

TEST(Tokenizer, RoundTripOfAPhraseGivesItsText) {
  // Both phrases must come back byte for byte after encode and then decode with special tokens
  // skipped.
  for (std::string text : {"Привет, как дела?", "Good game, everyone! One more round?"}) {
    auto ids = fixture().encode(text);
    ASSERT_TRUE(ids);
    auto back = fixture().decode(*ids, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
  }
}

// Lookups are exact and case-sensitive. A token the vocabulary lacks gives an empty result, as
// "deu_Latn" and the upper-case "RUS_CYRL" show, rather than an unknown-token id.
TEST(Tokenizer, LanguageCodesAndSpecialTokensHaveTheirIds) {
  const Tokenizer& t = fixture();
  EXPECT_EQ(t.token_to_id("</s>"), 2u);
  EXPECT_EQ(t.token_to_id("<unk>"), 3u);
  ASSERT_TRUE(t.token_to_id("rus_Cyrl"));
  ASSERT_TRUE(t.token_to_id("eng_Latn"));
  EXPECT_NE(*t.token_to_id("rus_Cyrl"), *t.token_to_id("eng_Latn"));
  EXPECT_FALSE(t.token_to_id("deu_Latn"));
  EXPECT_FALSE(t.token_to_id("RUS_CYRL"));
}

// An added token written in the text is matched whole. "eng_Latn</s>" must give exactly two ids,
// with nothing between them.
TEST(Tokenizer, AddedTokensInTheTextKeepTheirIds) {
  const Tokenizer& t = fixture();
  auto ids = t.encode("eng_Latn</s>");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{*t.token_to_id("eng_Latn"), 2u}));
}

// The ids are built as 2, the rus_Cyrl id, the ids of "Привет", 4000000 and 2. Skipping leaves
// only "Привет". Keeping shows the specials as text with a space before the word. The out-of-range
// id vanishes in both modes rather than failing.
TEST(Tokenizer, DecodingSkipsSpecialTokensAndUnknownIds) {
  const Tokenizer& t = fixture();
  auto hello = t.encode("Привет");
  ASSERT_TRUE(hello);
  std::vector<std::uint32_t> ids{2, *t.token_to_id("rus_Cyrl")};
  ids.insert(ids.end(), hello->begin(), hello->end());
  ids.push_back(4'000'000);  // names no token
  ids.push_back(2);
  auto text = t.decode(ids, true);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Привет");
  auto kept = t.decode(ids, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "</s>rus_Cyrl Привет</s>");
}

// The trailing 0xff byte makes the input invalid UTF-8, and encode must report that with the exact
// message instead of tokenising.
TEST(Tokenizer, InvalidUtf8TextIsAnError) {
  auto ids = fixture().encode(std::string("abc\xff"));
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), "text is not valid UTF-8");
}

// The error text must name the path that failed, so a caller can tell which file was missing.
TEST(Tokenizer, MissingFileIsAnError) {
  auto t = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().find("/nonexistent/tokenizer.json"), std::string::npos);
}

// A small but complete file to break one piece at a time.
json minimal() {
  // The vocabulary has six ids. The merge "▁ a" forms "▁a" (4), and the merge "▁a b" then forms
  // "▁ab" (5). Metaspace with "always" puts "▁" before every word, and the decoder uses the same
  // settings.
  return json::parse(R"({
    "version": "1.0", "truncation": null, "padding": null,
    "added_tokens": [{"id": 0, "content": "<unk>", "single_word": false, "lstrip": false,
                      "rstrip": false, "normalized": false, "special": true}],
    "normalizer": null,
    "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true},
    "post_processor": null,
    "decoder": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true},
    "model": {"type": "BPE", "dropout": null, "unk_token": "<unk>", "fuse_unk": true,
              "byte_fallback": false, "vocab": {"<unk>": 0, "▁": 1, "a": 2, "b": 3, "▁a": 4, "▁ab": 5},
              "merges": ["▁ a", "▁a b"]}
  })");
}

// Trace of "ab a c". The words become "▁ab", "▁a" and "▁c". "▁ab" merges twice to reach 5, and
// "▁a" merges once to reach 4. In "▁c", the "▁" stays as 1 and "c" is absent from the vocabulary,
// so it becomes unk 0. The result is {5, 4, 1, 0}.
TEST(TokenizerFile, MinimalFileEncodesWithItsMerges) {
  auto t = Tokenizer::from_json(minimal().dump());
  ASSERT_TRUE(t) << t.error();
  auto ids = t->encode("ab a c");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{5, 4, 1, 0}));
}

// Merges written as two-element arrays must load like "left right" strings: "ab" still merges all
// the way to 5.
TEST(TokenizerFile, MergesAsPairsAreReadLikeMergesAsText) {
  json j = minimal();
  j["model"]["merges"] = json::parse(R"([["▁", "a"], ["▁a", "b"]])");
  auto t = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t->encode("ab"), (std::vector<std::uint32_t>{5}));
}

// name labels a failure. text builds the input only when the case runs. error_part is a substring
// the error message must contain.
struct BrokenCase {
  const char* name;
  std::function<std::string()> text;
  const char* error_part;
};

// with(change) returns a builder that applies change to a fresh minimal() on every call, so no
// case's edit reaches another case.
TEST(TokenizerFile, MalformedFilesGiveErrors) {
  auto with = [](auto change) {
    return [change] {
      json j = minimal();
      change(j);
      return j.dump();
    };
  };
  // Each case breaks one thing and is checked only by a fragment of its message. A file cut at 200
  // bytes must name tokenizer.json. Vocab ids must be non-negative integers that fit. Only BPE
  // without dropout is accepted. The decoder's add_prefix_space must agree with the pre-tokenizer.
  const std::vector<BrokenCase> cases = {
      {"empty", [] { return std::string(); }, "unexpected"},
      {"not json", [] { return std::string("hello"); }, "unexpected character"},
      {"truncated", [] { return minimal().dump().substr(0, 200); }, "tokenizer.json"},
      {"array", [] { return std::string("[1,2]"); }, "unexpected character"},
      {"trailing", [] { return minimal().dump() + "x"; }, "trailing"},
      {"not utf-8", [] { return std::string("{\"version\": \"\xff\"}"); }, "not UTF-8"},
      {"version", with([](json& j) { j["version"] = "2.0"; }), "Unknown tokenizer version"},
      {"no model", with([](json& j) { j.erase("model"); }), "no model"},
      {"no merges", with([](json& j) { j["model"].erase("merges"); }), "Missing vocab/merges"},
      {"merge out of vocab", with([](json& j) { j["model"]["merges"].push_back("a q"); }),
       "Token `q` out of vocabulary"},
      {"merge result out of vocab", with([](json& j) { j["model"]["merges"].push_back("a b"); }),
       "Token `ab` out of vocabulary"},
      {"merge without space", with([](json& j) { j["model"]["merges"].push_back("ab"); }), "Merges"},
      {"vocab id negative", with([](json& j) { j["model"]["vocab"]["z"] = -1; }), "integer"},
      {"vocab id fraction", with([](json& j) { j["model"]["vocab"]["z"] = 1.5; }), "integer"},
      {"vocab id huge", with([](json& j) { j["model"]["vocab"]["z"] = 4000000000u; }), "too large"},
      {"model type", with([](json& j) { j["model"]["type"] = "Unigram"; }), "only BPE"},
      {"dropout", with([](json& j) { j["model"]["dropout"] = 0.1; }), "dropout"},
      {"normalizer type", with([](json& j) { j["normalizer"] = {{"type", "NFKC"}}; }), "unsupported normalizer"},
      {"bad base64",
       with([](json& j) { j["normalizer"] = {{"type", "Precompiled"}, {"precompiled_charsmap", "!!!!"}}; }),
       "base64"},
      {"charsmap too short",
       with([](json& j) { j["normalizer"] = {{"type", "Precompiled"}, {"precompiled_charsmap", "AQID"}}; }),
       "precompiled_charsmap"},
      {"charsmap size past end",
       with([](json& j) {
         j["normalizer"] = {{"type", "Precompiled"}, {"precompiled_charsmap", "/////wAAAAA="}};
       }),
       "precompiled_charsmap"},
      {"bad regex",
       with([](json& j) {
         // "((" has unclosed groups, so compiling the Replace pattern fails and the loader must
         // report it as a bad regex.
         j["normalizer"] = {{"type", "Replace"}, {"pattern", {{"Regex", "(("}}}, {"content", " "}};
       }),
       "bad regex"},
      {"pre-tokenizer type", with([](json& j) { j["pre_tokenizer"] = {{"type", "ByteLevel"}}; }),
       "unsupported pre_tokenizer"},
      {"replacement two chars", with([](json& j) { j["pre_tokenizer"]["replacement"] = "ab"; }), "one character"},
      {"prefix mismatch", with([](json& j) { j["decoder"]["add_prefix_space"] = false; }), "add_prefix_space"},
      {"added token without id", with([](json& j) { j["added_tokens"][0].erase("id"); }), "added token"},
      {"added tokens not array", with([](json& j) { j["added_tokens"] = 5; }), "added_tokens"},
      {"truncation", with([](json& j) { j["truncation"] = {{"max_length", 5}}; }), "truncation"},
      {"deep nesting", [] { return std::string(100000, '[') + std::string(100000, ']'); }, "unexpected"},
      {"deep nesting inside", [] {
         // Inserts `"x": ` followed by 10000 nested empty arrays right after the opening brace.
         // The file stays valid JSON, so only the nesting-depth limit can reject it.
         json j = minimal();
         std::string s = j.dump();
         return s.insert(1, "\"x\": " + std::string(10000, '[') + std::string(10000, ']') + ",");
       }, "too deep"},
      {"lone surrogate", [] { return std::string(R"({"version": "\ud800"})"); }, "surrogate"},
  };
  // Every case must fail. The substring check keeps the tests independent of the rest of each
  // message's wording.
  for (const BrokenCase& c : cases) {
    auto t = Tokenizer::from_json(c.text());
    ASSERT_FALSE(t) << c.name;
    EXPECT_NE(t.error().find(c.error_part), std::string::npos) << c.name << ": " << t.error();
  }
}

// An unk_token missing from the vocabulary is accepted at load time. Only encoding that needs it
// fails: "ab" is fully covered, but "xyz" has no vocabulary entries.
TEST(TokenizerFile, UnknownTokenMissingFromTheVocabularyFailsWhenNeeded) {
  json j = minimal();
  j["model"]["unk_token"] = "<nope>";
  auto t = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->encode("ab"));
  auto ids = t->encode("xyz");
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), "Unk token `<nope>` not found in the vocabulary");
}

// "é" is not in the vocabulary, so byte_fallback spells it as the byte tokens of its UTF-8 form,
// 10 and 11. The word's leading "▁" stays as id 1, because no merge joins it to them.
TEST(TokenizerFile, ByteFallbackSpellsUnknownCharactersAsBytes) {
  json j = minimal();
  j["model"]["byte_fallback"] = true;
  j["model"]["vocab"]["<0xC3>"] = 10;
  j["model"]["vocab"]["<0xA9>"] = 11;
  auto t = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->encode("é"), (std::vector<std::uint32_t>{1, 10, 11}));
}

// The same minimal file is written to disk and read back through from_file. The lookup of "▁ab"
// gives 5, showing the vocabulary loaded.
TEST(TokenizerFile, LoadsFromAFile) {
  test::TempDir dir;
  auto path = dir.path() / "tokenizer.json";
  std::ofstream(path) << minimal().dump();
  auto t = Tokenizer::from_file(path);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->token_to_id("▁ab"), 5u);
}

}  // namespace
}  // namespace auro::mt
