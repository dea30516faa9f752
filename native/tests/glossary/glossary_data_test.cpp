/*
 * Tests the stored glossary JSON and its reader. builtin_glossary_document returns the stored
 * text, and builtin_glossary gives one shared map from language to named groups, each holding four
 * string maps: calls, terms, pre and fixes. read_glossary_document parses any text into the same
 * shape. A language must be an object with a groups member, or an array of exactly one groups
 * object. A group is either an object of named layers or an array of at most four layer maps. A
 * wrongly typed known member drops the whole language, while unknown members are ignored.
 * Malformed JSON yields an empty map instead of an exception.
 */
#include "glossary/glossary_data.h"

#include "glossary/text_normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace auro {
namespace {

// Same role as Counts in the compile tests, but over the raw Layers maps before any merging.
struct LayerCounts {
  std::size_t calls, terms, pre, fixes;
  bool operator==(const LayerCounts&) const = default;
};

LayerCounts counts(const Layers& l) { return {l.calls.size(), l.terms.size(), l.pre.size(), l.fixes.size()}; }

std::ostream& operator<<(std::ostream& os, const LayerCounts& c) {
  return os << c.calls << "/" << c.terms << "/" << c.pre << "/" << c.fixes;
}

// Pins the stored text exactly, including its byte size and CRLF line ends.
TEST(BuiltinGlossary, DocumentAsStored) {
  auto doc = builtin_glossary_document();
  EXPECT_EQ(doc.size(), 22824u);
  EXPECT_TRUE(doc.starts_with("{\r\n  \"_comment\": "));
  EXPECT_TRUE(doc.ends_with("\r\n}"));
}

TEST(BuiltinGlossary, LanguagesGroupsAndCounts) {
  const auto& g = builtin_glossary();
  // Only en and ru are languages. The top-level _comment member is not one.
  ASSERT_EQ(g.size(), 2u);
  ASSERT_TRUE(g.contains("en"));
  ASSERT_TRUE(g.contains("ru"));
  EXPECT_FALSE(g.contains("_comment"));
  struct Case {
    const char* lang;
    const char* group;
    LayerCounts want;
  } cases[] = {
      {"en", "common", {53, 18, 14, 37}},
      {"en", "shooter", {52, 24, 5, 25}},
      {"en", "moba", {33, 21, 10, 26}},
      {"en", "mmo", {20, 5, 8, 16}},
      {"ru", "common", {15, 27, 9, 5}},
  };
  for (const auto& c : cases) {
    const auto& groups = g.at(c.lang).groups;
    ASSERT_TRUE(groups.contains(c.group)) << c.lang << " " << c.group;
    EXPECT_EQ(counts(groups.at(c.group)), c.want) << c.lang << " " << c.group;
  }
  // en has exactly the four groups listed above, and ru has only common.
  EXPECT_EQ(g.at("en").groups.size(), 4u);
  EXPECT_EQ(g.at("ru").groups.size(), 1u);
}

// Values come back byte for byte as stored. The two fixes keys differ only in ё and е, so both
// spellings are held as separate keys.
TEST(BuiltinGlossary, EntriesHeldExactly) {
  const auto& en = builtin_glossary().at("en").groups;
  const auto& ru = builtin_glossary().at("ru").groups;
  EXPECT_EQ(en.at("common").calls.at("gg wp"), "гг, хорошо сыграли");
  EXPECT_EQ(en.at("common").calls.at("are you ready"), "готов?");
  EXPECT_EQ(en.at("common").fixes.at("отошёл от клавиатуры"), "афк");
  EXPECT_EQ(en.at("common").fixes.at("отошел от клавиатуры"), "афк");
  EXPECT_EQ(en.at("shooter").fixes.at("сбит, но жив"), "в сбитом состоянии");
  EXPECT_EQ(en.at("shooter").terms.at("smoke a"), "дым на А");
  EXPECT_EQ(en.at("moba").calls.at("b"), "отходи");
  EXPECT_EQ(en.at("moba").fixes.at("атаковать другую линию в одиночку"), "сплитпушить");
  EXPECT_EQ(en.at("mmo").pre.at("im tanking"), "I am holding the enemy attention");
  EXPECT_EQ(ru.at("common").terms.at("рошан"), "Roshan");
}

// Every call answer in the shipped data is non-empty and at most 64 bytes. size counts bytes, so a
// Cyrillic answer has room for only about 32 letters.
TEST(BuiltinGlossary, EveryCallHasAShortAnswer) {
  for (const auto& [lang, groups] : builtin_glossary()) {
    for (const auto& [name, layers] : groups.groups) {
      for (const auto& [key, answer] : layers.calls) {
        EXPECT_FALSE(answer.empty()) << lang << " " << name << " " << key;
        EXPECT_LE(answer.size(), 64u) << key;
      }
    }
  }
}

// Stored call keys must already equal their normalize_phrase form, so normalising them changes
// neither a key nor the number of keys.
TEST(BuiltinGlossary, CallKeysAreAlreadyInKeyForm) {
  for (const auto& [lang, groups] : builtin_glossary()) {
    for (const auto& [name, layers] : groups.groups) {
      for (const auto& [key, answer] : layers.calls) EXPECT_EQ(normalize_phrase(key), key) << lang << " " << name;
    }
  }
}

// Eight threads call builtin_glossary at once, and each must get the same address as a later call,
// showing one shared instance.
TEST(BuiltinGlossary, BuiltOnceForConcurrentFirstUse) {
  std::vector<const BuiltinGlossary*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &builtin_glossary(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, &builtin_glossary());
}

// The languages (with their group names) that a document gives.
std::string languages_of(std::string_view document) {
  // Group names are sorted within a language, and the language entries are sorted overall, so the
  // string does not depend on map order. For example, en with groups h and g gives en(g,h), and a
  // document giving no languages gives the empty string.
  auto g = read_glossary_document(document);
  std::vector<std::string> names;
  for (const auto& [lang, groups] : g) {
    std::vector<std::string> group_names;
    for (const auto& entry : groups.groups) group_names.push_back(entry.first);
    std::sort(group_names.begin(), group_names.end());
    std::string s = lang + "(";
    for (std::size_t i = 0; i < group_names.size(); ++i) s += (i ? "," : "") + group_names[i];
    names.push_back(s + ")");
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n;
  return out;
}

TEST(ReadGlossaryDocument, WhichMembersAreLanguages) {
  // Each document is reduced to its language list. Scalars beside languages are skipped. A missing
  // or wrongly typed groups, group, layer or replacement drops that language but keeps the others.
  // A groups array must hold exactly one object, and a group array at most four. Trailing text, a
  // second value, a comment, a byte-order mark or a non-object top level make the whole read give
  // nothing, while trailing white space is accepted.
  struct Case {
    const char* name;
    const char* document;
    const char* want;
  } cases[] = {
      {"comment and scalars are no language",
       R"({"_comment":"x","a":1,"b":true,"c":false,"d":null,"e":"s","en":{"groups":{"common":{}}}})", "en(common)"},
      {"object without groups", R"({"en":{"group":{}},"ru":{"groups":{}}})", "ru()"},
      {"groups beside other members", R"({"en":{"x":5,"groups":{"g":{}},"y":[1]}})", "en(g)"},
      {"groups as array", R"({"en":{"groups":[{"g":{}}]}})", ""},
      {"array form of Groups", R"({"en":[{"g":{},"h":{}}]})", "en(g,h)"},
      {"empty array form", R"({"en":[]})", ""},
      {"array form of two", R"({"en":[{"g":{}},{"h":{}}]})", ""},
      {"array form holding a non-object", R"({"en":["g"]})", ""},
      {"any member name can be a language", R"({"xx":{"groups":{"g":{}}}})", "xx(g)"},
      {"group as array of five drops the language", R"({"en":{"groups":{"g":[{},{},{},{},{}]}},"ru":{"groups":{}}})",
       "ru()"},
      {"group as a string", R"({"en":{"groups":{"g":"calls"}}})", ""},
      {"layer as null", R"({"en":{"groups":{"g":{"calls":null}}}})", ""},
      {"layer as array", R"({"en":{"groups":{"g":{"terms":[]}}}})", ""},
      {"layer as number", R"({"en":{"groups":{"g":{"pre":3}}}})", ""},
      {"layer as string", R"({"en":{"groups":{"g":{"fixes":"x"}}}})", ""},
      {"number replacement drops every group",
       R"({"en":{"groups":{"a":{},"g":{"calls":{"x":"y","z":1}}}},"ru":{"groups":{"c":{}}}})", "ru(c)"},
      {"null replacement", R"({"en":{"groups":{"g":{"terms":{"x":null}}}}})", ""},
      {"object replacement", R"({"en":{"groups":{"g":{"terms":{"x":{}}}}}})", ""},
      {"bad value of an unknown member is skipped", R"({"en":{"groups":{"g":{"Calls":5,"other":null}}}})", "en(g)"},
      {"trailing comma", R"({"en":{"groups":{}},})", ""},
      {"missing closing brace", R"({"en":{"groups":{}})", ""},
      {"text after the closing brace", R"({"en":{"groups":{}}} x)", ""},
      {"second value after the object", R"({"en":{"groups":{}}}{})", ""},
      {"white space after the closing brace", "{\"en\":{\"groups\":{}}} \t\r\n", "en()"},
      {"top level is an array", R"([{"en":{"groups":{}}}])", ""},
      {"empty text", "", ""},
      {"comment is not JSON", "{\"en\":{\"groups\":{}}} // note", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"en\":{\"groups\":{}}}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(languages_of(c.document), c.want) << c.name;
}

// In the array form a group's maps are taken in order calls, terms, pre, fixes. So in "two" the
// first map becomes calls and the second terms, and an empty array gives four empty layers. Member
// names are case-sensitive, so "Calls" is ignored as unknown.
TEST(ReadGlossaryDocument, LayerForms) {
  auto g = read_glossary_document(R"({"en":{"groups":{
      "only_calls":{"calls":{"a":"b"}},
      "empty":{},
      "two":[{"c":"1"},{"t":"2","u":"3"}],
      "none":[],
      "named":{"Calls":{"a":"b"},"terms":{"t":"x"}}}}})");
  const auto& groups = g.at("en").groups;
  EXPECT_EQ(counts(groups.at("only_calls")), (LayerCounts{1, 0, 0, 0}));
  EXPECT_EQ(counts(groups.at("empty")), (LayerCounts{0, 0, 0, 0}));
  EXPECT_EQ(counts(groups.at("two")), (LayerCounts{1, 2, 0, 0}));
  EXPECT_EQ(groups.at("two").terms.at("u"), "3");
  EXPECT_EQ(counts(groups.at("none")), (LayerCounts{0, 0, 0, 0}));
  EXPECT_EQ(counts(groups.at("named")), (LayerCounts{0, 1, 0, 0}));
}

// Duplicates are not merged. The later en replaces the earlier one whole, the later k wins, and
// the second terms object replaces the first, leaving only u.
TEST(ReadGlossaryDocument, LastDuplicateWinsAtEveryLevel) {
  auto g = read_glossary_document(R"({
      "en":{"groups":{"g":{"calls":{"k":"first"}}}},
      "en":{"groups":{"g":{"calls":{"k":"first","k":"second"},"terms":{"t":"1"},"terms":{"u":"2"}}}}})");
  const auto& layers = g.at("en").groups.at("g");
  EXPECT_EQ(layers.calls.at("k"), "second");
  EXPECT_EQ(layers.terms.size(), 1u);
  EXPECT_EQ(layers.terms.at("u"), "2");
}

// Reading neither trims nor folds case. The key's trailing space and capitals, and the value's
// spaces, are kept.
TEST(ReadGlossaryDocument, KeysAndValuesHeldExactly) {
  auto g = read_glossary_document(R"({"en":{"groups":{"g":{"calls":{"Big Key ":" Value "}}}}})");
  EXPECT_EQ(g.at("en").groups.at("g").calls.at("Big Key "), " Value ");
}

// read_groups and read_layers take already parsed JSON and return an expected-style result. The
// error text names the struct being read.
TEST(ReadGroups, FailureNamesTheExpectedValue) {
  auto r = read_groups(nlohmann::json("text"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("struct Groups"), std::string::npos) << r.error();
  auto l = read_layers(nlohmann::json(5));
  ASSERT_FALSE(l.has_value());
  EXPECT_NE(l.error().find("struct Layers"), std::string::npos) << l.error();
}

}  // namespace
}  // namespace auro
