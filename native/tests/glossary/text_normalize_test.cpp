/*
 * Tests the text helpers used around glossary lookups: normalize_phrase, keep_word_chars,
 * capitalize_first, and the shared space and dash patterns with their replacement strings. Each
 * test runs a table of input and expected output through one function. The last test checks that a
 * pattern is one shared object, even on concurrent first use.
 */
#include "glossary/text_normalize.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace auro {
namespace {

struct Case {
  const char* input;
  const char* want;
};

// Any run of white space, including tab, newline, no-break and ideographic space, becomes one
// space and is trimmed away at the ends. Punctuation inside a word is dropped without leaving a
// space, so 1/2 gives 12. Case folding follows Unicode, giving a final sigma at a word's end, and
// ё is not merged into е.
TEST(NormalizePhrase, Table) {
  const Case cases[] = {
      {"  GG,  WP!! ", "gg wp"},
      {"Ёлки-палки!", "ёлкипалки"},
      {"ёлка", "ёлка"},
      {"раз\tдва\nтри", "раз два три"},
      {"x2\u00A0Kill", "x2 kill"},
      {"1/2", "12"},
      {"ΟΔΟΣ", "οδος"},   // capital sigma at the end becomes final sigma
      {"ΣΟΣ ΣΟΣ", "σος σος"},
      {"don't", "dont"},
      {"привет,мир", "приветмир"},
      {"", ""},
      {"?!", ""},
      {"…", ""},
      {" \u3000\u2028 ", ""},
      {"٣ apples", "٣ apples"},  // digits of other scripts stay
      {"Ⅻ ²½", "ⅻ ²½"},          // letter and other numbers are kept
      {"STRASSE ǅ", "strasse ǆ"},
      {"İ", "i"},  // full mapping gives i and a dot mark, which is no letter
      {"a\xFF" "b", "ab"},        // an ill-formed byte is no character
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_phrase(c.input), c.want) << c.input;
}

// Unlike normalize_phrase, this neither folds case nor collapses spaces. Removed characters leave
// their neighbours untouched, so removing » and — from «Да» — нет leaves two spaces.
TEST(KeepWordChars, KeepsAlnumAndWhiteSpaceOnly) {
  const Case cases[] = {
      {"a, b!", "a b"},
      {"«Да» — нет\t1", "Да  нет\t1"},
      {"€5 + $3", "5  3"},
      {"中文。", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_word_chars(c.input), c.want) << c.input;
}

// Non-letters such as quotes, digits and ill-formed bytes are skipped, and the first letter is
// upper-cased. The full mapping can lengthen it: ß becomes SS and the ﬁ ligature FI. A caseless
// letter such as an ideograph still ends the search.
TEST(CapitalizeFirst, Table) {
  const Case cases[] = {
      {"привет", "Привет"},
      {"«привет»", "«Привет»"},
      {"2 ёлки", "2 Ёлки"},
      {"ßig", "SSig"},
      {"ﬁne", "FIne"},
      {"ǆungla", "Ǆungla"},  // upper case, not title case ǅ
      {"Привет мир", "Привет мир"},
      {"...", "..."},
      {"中文 text", "中文 text"},  // the search ends at the ideograph
      {"", ""},
      {"123 !", "123 !"},
      {"\xFF" "abc", "\xFF" "Abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(capitalize_first(c.input), c.want) << c.input;
}

// Ordinary spaces before a comma, !, ?, …, ; or : are removed. A tab or a no-break space before
// the mark stays.
TEST(SpacePattern, Table) {
  const Case cases[] = {
      {"Привет , мир !", "Привет, мир!"},
      {"Что ?!", "Что?!"},
      {"Ну   …", "Ну…"},
      {"Да , , нет", "Да,, нет"},
      {"Да\t, нет", "Да\t, нет"},
      {"Да\u00A0, нет", "Да\u00A0, нет"},
      {"Да, нет", "Да, нет"},
      {"a ; b : c", "a; b: c"},
  };
  for (const auto& c : cases) EXPECT_EQ(space_pattern().replace_all(c.input, kSpaceReplacement), c.want) << c.input;
}

// A spaced em dash, en dash or hyphen after one of the capitalised words in this table is dropped
// along with a space. The untouched rows show the limits: lower-case or all-caps words, no spaces,
// two spaces before the dash, It, a digit before the word, and Слон, where Он is only the end of a
// longer word.
TEST(DashPattern, Table) {
  const Case cases[] = {
      {"Он — врач", "Он врач"},
      {"Я - игрок", "Я игрок"},
      {"Они – наши", "Они наши"},
      {"Она — врач", "Она врач"},
      {"I — tank", "I tank"},
      {"«Вы — герой»", "«Вы герой»"},
      {"Вы — герой. Мы — команда", "Вы герой. Мы команда"},
      {"он — врач", "он — врач"},
      {"ОН — врач", "ОН — врач"},
      {"Он—врач", "Он—врач"},
      {"Он  — врач", "Он  — врач"},
      {"It — works", "It — works"},
      {"2Он — врач", "2Он — врач"},
      {"Слон — зверь", "Слон — зверь"},
  };
  for (const auto& c : cases) EXPECT_EQ(dash_pattern().replace_all(c.input, kDashReplacement), c.want) << c.input;
}

// Eight threads fetch dash_pattern together and all see the same object, so the pattern is built
// once and shared.
TEST(FixedPatterns, CompiledOnceAndShared) {
  std::vector<const Regex*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &dash_pattern(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, &dash_pattern());
  EXPECT_EQ(&space_pattern(), &space_pattern());
}

}  // namespace
}  // namespace auro
