/*
 * Tests the Regex wrapper's behaviour that the glossary code depends on. This covers error text
 * from a refused pattern, Unicode-aware word boundaries and caseless matching, $ only at the very
 * end, and leftmost-first alternation. It also covers stepping over whole UTF-8 characters after
 * empty matches, searching ill-formed text, and replacement templates. matches collects the
 * matched substrings, and must compiles a pattern, recording the engine's message if it fails.
 */
#include "glossary/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace auro {
namespace {

std::vector<std::string> matches(const Regex& regex, std::string_view text) {
  std::vector<std::string> out;
  regex.for_each_match(text, [&](const RegexMatch& m) { out.emplace_back(text.substr(m.begin, m.end - m.begin)); });
  return out;
}

Regex must(std::string_view pattern, Regex::Case c = Regex::Case::kSensitive) {
  auto r = Regex::compile(pattern, c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return std::move(*r);
}

TEST(Regex, RefusedPatternGivesEngineMessage) {
  auto r = Regex::compile("(unclosed");
  ASSERT_FALSE(r.has_value());
  // A failed compile returns the engine's own message as the error.
  EXPECT_NE(r.error().find("missing closing parenthesis"), std::string::npos) << r.error();
}

TEST(Regex, WordBoundaryKnowsCyrillic) {
  EXPECT_EQ(matches(must("\\bмид\\b"), "иду на мид, мидл нет"), (std::vector<std::string>{"мид"}));
}

TEST(Regex, CaselessCoversCyrillic) {
  EXPECT_EQ(matches(must("привет", Regex::Case::kIgnore), "ПРИВЕТ Привет привет"),
            (std::vector<std::string>{"ПРИВЕТ", "Привет", "привет"}));
}

// $ does not match before a final newline, only at the end of the text.
TEST(Regex, DollarOnlyAtVeryEnd) {
  EXPECT_TRUE(matches(must("a$"), "a\n").empty());
  EXPECT_EQ(matches(must("a$"), "ba").size(), 1u);
}

// The first alternative that fits wins, not the longest. This is why compile_layer puts longer
// keys first.
TEST(Regex, AlternationIsLeftmostFirst) {
  EXPECT_EQ(matches(must("ab|abc"), "abc"), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(matches(must("abc|ab"), "abc"), (std::vector<std::string>{"abc"}));
}

TEST(Regex, EmptyMatchesStepOneCharacter) {
  // After the empty match at 0 the search steps over all of "ж" (two bytes);
  // the empty match at the end comes after "x", not inside it.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  auto r = must("x*");
  r.for_each_match("жx", [&](const RegexMatch& m) { spans.emplace_back(m.begin, m.end); });
  // Spans are byte offsets: ж takes bytes 0 to 1 and x is byte 2.
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {2, 3}, {3, 3}}));
}

TEST(Regex, IllFormedTextIsSearchedNotRefused) {
  std::string text = "ab\xFF" "cd";
  EXPECT_EQ(matches(must("cd"), text), (std::vector<std::string>{"cd"}));
  EXPECT_EQ(must("c").replace_all(text, "X"), "ab\xFF" "Xd");
}

// In the replacement, $1 and ${1} insert group 1, $$ gives a literal $, and a lone trailing $ is
// also kept as $.
TEST(Regex, ReplaceAllTemplate) {
  auto r = must(" +([,.])");
  struct Case {
    const char* replacement;
    const char* want;
  } cases[] = {
      {"$1", "a, b."},
      {"${1}!", "a,! b.!"},
      {"$$", "a$ b$"},
      {"$", "a$ b$"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.replace_all("a , b  .", c.replacement), c.want) << c.replacement;
}

}  // namespace
}  // namespace auro
