/*
 * Tests how glossary_for merges a language's built-in groups into one Glossary, and how
 * compile_layer turns a key-to-value map into lower-cased keys plus one caseless whole-word regex.
 * counts reduces a Glossary to the sizes of its four maps, so a whole case compares with one
 * EXPECT_EQ. found lists the substrings a layer's pattern matches. Tests use both the shipped data
 * and small BuiltinGlossary values built in place, so the merge rules can be checked apart from
 * the stored document.
 */
#include "glossary/glossary_compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace auro {
namespace {

// Holds the size of calls and of the key maps of terms, pre and fixes. The defaulted equality
// compares a whole case at once, and operator<< prints a failure as calls/terms/pre/fixes.
struct Counts {
  std::size_t calls, terms, pre, fixes;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.calls << "/" << c.terms << "/" << c.pre << "/" << c.fixes;
}

Counts counts(const Glossary& g) { return {g.calls.size(), g.terms.keys.size(), g.pre.keys.size(), g.fixes.keys.size()}; }

// Returns an empty list for a layer whose pattern is unset, so callers need no check. Each match's
// [begin, end) byte span is cut from text.
std::vector<std::string> found(const CompiledLayer& layer, std::string_view text) {
  std::vector<std::string> out;
  if (!layer.pattern) return out;
  layer.pattern->for_each_match(text, [&](const RegexMatch& m) { out.emplace_back(text.substr(m.begin, m.end - m.begin)); });
  return out;
}

// "all" and "" both merge every en group. "All", "common" and an unknown game such as "racing"
// give only common (53/18/14/37), since game names are case-sensitive. Each game row is common
// plus that group, e.g. shooter calls 53+52=105. In "all" the terms come to 65 against
// 18+24+21+5=68, because three term keys appear in more than one group. ru has only common, so
// every game gives the same counts.
TEST(GlossaryFor, MergedCountsPerLanguageAndGame) {
  struct Case {
    const char* lang;
    const char* game;
    Counts want;
  } cases[] = {
      {"en", "all", {158, 65, 37, 104}},
      {"en", "", {158, 65, 37, 104}},
      {"en", "shooter", {105, 42, 19, 62}},
      {"en", "moba", {86, 39, 24, 63}},
      {"en", "mmo", {73, 23, 22, 53}},
      {"en", "All", {53, 18, 14, 37}},
      {"en", "common", {53, 18, 14, 37}},
      {"en", "racing", {53, 18, 14, 37}},
      {"ru", "all", {15, 27, 9, 5}},
      {"ru", "shooter", {15, 27, 9, 5}},
      {"ru", "", {15, 27, 9, 5}},
  };
  for (const auto& c : cases) {
    auto g = glossary_for(c.lang, c.game);
    ASSERT_TRUE(g.has_value()) << c.lang << " " << c.game;
    EXPECT_EQ(counts(*g), c.want) << c.lang << " '" << c.game << "'";
    // Every merged layer here is non-empty, so each has a pattern. An empty layer leaves the
    // pattern unset.
    EXPECT_TRUE(g->terms.pattern && g->pre.pattern && g->fixes.pattern);
  }
}

TEST(GlossaryFor, UnknownLanguageGivesNothing) {
  // Language names must match exactly. Upper case, a longer code, the empty name and the
  // document's _comment member are all refused.
  for (const char* lang : {"de", "", "EN", "eng", "_comment"}) EXPECT_FALSE(glossary_for(lang, "all").has_value()) << lang;
  EXPECT_FALSE(glossary_for(BuiltinGlossary{}, "en", "all").has_value());
}

TEST(GlossaryFor, GameGroupOverridesCommonAndAllIsFixed) {
  auto shooter = glossary_for("en", "shooter");
  // The same term has different values in shooter and moba, so the requested game group decides
  // which value is used.
  EXPECT_EQ(shooter->terms.keys.at("one shot"), "в одну пулю");
  auto moba = glossary_for("en", "moba");
  EXPECT_EQ(moba->terms.keys.at("one shot"), "в одну тычку");
  // With every group, the later group name in byte order wins ("shooter").
  auto all = glossary_for("en", "all");
  EXPECT_EQ(all->terms.keys.at("one shot"), "в одну пулю");
  EXPECT_EQ(all->terms.keys.at("smoke mid"), "дым на мид");
  EXPECT_EQ(all->terms.keys.at("push together"), "заходим вместе");

  // Built data shows the override directly: the game group's "hi" replaces common's, while "bye",
  // which is only in common, stays.
  BuiltinGlossary data;
  data["xx"].groups["common"].calls = {{"hi", "base"}, {"bye", "base"}};
  data["xx"].groups["game"].calls = {{"hi", "game"}};
  auto g = glossary_for(data, "xx", "game");
  EXPECT_EQ(g->calls.at("hi"), "game");
  EXPECT_EQ(g->calls.at("bye"), "base");
}

// With no common group and a game that names no group, the result is present but empty, and an
// empty layer gets no pattern. Naming the one group that does exist gives just its term.
TEST(GlossaryFor, LanguageWithoutCommonUsesEmptyBase) {
  BuiltinGlossary data;
  data["xx"].groups["only"].terms = {{"t", "T"}};
  auto g = glossary_for(data, "xx", "other");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(counts(*g), (Counts{0, 0, 0, 0}));
  EXPECT_FALSE(g->terms.pattern.has_value());
  EXPECT_EQ(counts(*glossary_for(data, "xx", "only")), (Counts{0, 1, 0, 0}));
}

// Call keys pass through phrase normalisation, which folds case, drops punctuation and collapses
// spaces. A key made only of punctuation becomes the empty key.
TEST(GlossaryFor, CallKeysAreNormalised) {
  BuiltinGlossary data;
  data["xx"].groups["common"].calls = {{"Hello,  World!", "A"}, {"?!", "B"}};
  auto g = glossary_for(data, "xx", "all");
  EXPECT_EQ(g->calls.at("hello world"), "A");
  EXPECT_EQ(g->calls.at(""), "B");
}

// key_order is a strict ordering: a longer byte length goes first, ties are broken by unsigned
// byte comparison, and equal keys are not ordered before each other.
TEST(KeyOrder, LongerBytesFirstThenByteOrder) {
  EXPECT_TRUE(key_order("abc", "ab"));
  EXPECT_FALSE(key_order("ab", "abc"));
  EXPECT_TRUE(key_order("aa", "ab"));
  EXPECT_FALSE(key_order("ab", "ab"));
  EXPECT_TRUE(key_order("мид", "abcde"));  // 6 bytes before 5
  EXPECT_TRUE(key_order("zz", "\xC3\xA9"));  // 'z' < 0xC3 as unsigned bytes
}

// Keys are joined in key_order inside a non-capturing alternation, placed between
// start-or-boundary and boundary-or-end. For b, ab, aa, abc this gives abc (3 bytes), then aa
// before ab, then b.
TEST(CompileLayer, AlternativesInKeyOrder) {
  auto layer = compile_layer({{"b", "1"}, {"ab", "2"}, {"aa", "3"}, {"abc", "4"}});
  ASSERT_TRUE(layer.pattern);
  EXPECT_EQ(layer.pattern->source(), "(?:^|\\b)(?:abc|aa|ab|b)(?:\\b|$)");
  auto mixed = compile_layer({{"abcde", "1"}, {"мид", "2"}});
  EXPECT_EQ(mixed.pattern->source(), "(?:^|\\b)(?:мид|abcde)(?:\\b|$)");
}

TEST(CompileLayer, EmptyLayerHasNoPattern) {
  auto layer = compile_layer({});
  EXPECT_TRUE(layer.keys.empty());
  EXPECT_FALSE(layer.pattern.has_value());
}

// Metacharacters and other punctuation in keys are escaped. So "c.d" does not match "cxd", "x|y"
// stays one key instead of two alternatives, and even -, ~, & and # get a backslash.
TEST(CompileLayer, SpecialCharactersMatchLiterally) {
  auto layer = compile_layer({{"a+b", "1"}, {"c.d", "2"}, {"e(f)g", "3"}, {"x|y", "4"}, {"f-g~h&i#j", "5"}});
  EXPECT_EQ(found(layer, "a+b aab c.d cxd x|y x y f-g~h&i#j"),
            (std::vector<std::string>{"a+b", "c.d", "x|y", "f-g~h&i#j"}));
  EXPECT_EQ(found(layer, "e(f)g efg"), (std::vector<std::string>{"e(f)g"}));
  EXPECT_NE(layer.pattern->source().find("a\\+b"), std::string::npos);
  EXPECT_NE(layer.pattern->source().find("f\\-g\\~h\\&i\\#j"), std::string::npos);
}

// Stored keys are lower-cased, Cyrillic and Greek included, while the pattern keeps the original
// spelling and matches caselessly. РОШАН (10 bytes) and ΟΔΟΣ (8 bytes) come before Mid because
// they are longer in bytes.
TEST(CompileLayer, KeysLowerCasedPatternIgnoresCase) {
  auto layer = compile_layer({{"РОШАН", "Roshan"}, {"Mid", "мид"}, {"ΟΔΟΣ", "road"}});
  EXPECT_EQ(layer.keys.at("рошан"), "Roshan");
  EXPECT_EQ(layer.keys.at("mid"), "мид");
  EXPECT_EQ(layer.keys.at("οδος"), "road");  // final sigma
  EXPECT_EQ(layer.pattern->source(), "(?:^|\\b)(?:РОШАН|ΟΔΟΣ|Mid)(?:\\b|$)");
  EXPECT_EQ(found(layer, "рошан РоШаН mID MID"), (std::vector<std::string>{"рошан", "РоШаН", "mID", "MID"}));
}

// Only whole words match. мидл, вардов and wards are skipped, while a comma or full stop ends a
// word. A key filling the whole text still matches through the ^ and $ branches, and awardward has
// no boundary inside it.
TEST(CompileLayer, WholeWordsOnly) {
  auto layer = compile_layer({{"мид", "mid"}, {"ward", "вард"}});
  EXPECT_EQ(found(layer, "мидл мид, вардов wards ward."), (std::vector<std::string>{"мид", "ward"}));
  EXPECT_EQ(found(layer, "мид"), (std::vector<std::string>{"мид"}));
  EXPECT_TRUE(found(layer, "awardward").empty());
}

// Longer keys come first in the alternation and the engine takes the first alternative that fits,
// so the three-word key wins over its suffixes.
TEST(CompileLayer, LongestKeyWinsAtOnePlace) {
  auto layer = compile_layer({{"mid", "1"}, {"going mid", "2"}, {"im going mid", "3"}});
  EXPECT_EQ(found(layer, "im going mid now"), (std::vector<std::string>{"im going mid"}));
}

// compile_layer reports a pattern the engine cannot compile by throwing runtime_error, whereas
// Regex::compile returns an error value.
TEST(CompileLayer, RefusedPatternIsAFault) {
  // A key that is not valid UTF-8 makes a pattern the engine refuses.
  try {
    compile_layer({{"bad\xFF", "x"}});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message carries a fixed prefix ahead of the engine's own text.
    EXPECT_TRUE(std::string(e.what()).starts_with("glossary pattern: ")) << e.what();
  }
}

}  // namespace
}  // namespace auro
