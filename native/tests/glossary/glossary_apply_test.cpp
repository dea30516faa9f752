/*
 * Tests the glossary passes that run around a translation model. lookup_call answers a whole
 * message from fixed phrases. apply_terms_and_pre swaps terms for numbered markers ZQ1, ZQ2… kept
 * in a placeholder list, and rewrites `pre` phrases in place. After the model runs, restore_terms
 * puts the replacements back, also accepting garbled marker forms, and apply_fixes rewrites the
 * model's wording. The last test shares one glossary between threads.
 */
#include "glossary/glossary_apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace auro {
namespace {

// Built once on first use; the dereference assumes glossary_for finds "en"/"all".
const Glossary& en_all() {
  static const Glossary g = *glossary_for("en", "all");
  return g;
}

// Builds the expected list: markers numbered from 1 in order, each paired with its replacement.
PlaceholderList list_of(std::vector<std::string> replacements) {
  PlaceholderList list;
  for (auto& r : replacements) list.push_back({"ZQ" + std::to_string(list.size() + 1), std::move(r)});
  return list;
}

TEST(LookupCall, WholePhraseAnswers) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: no answer
  } cases[] = {
      {"  GG   wp!! ", "гг, хорошо сыграли"},
      {"gg", "гг"},
      {"Are you ready?", "готов?"},
      {"AFK", "отошёл"},
      {"Push mid!", "пушим мид"},
      {"b", "отходи"},
      {"gg wp guys gg", nullptr},
      {"", nullptr},
      {"mid", nullptr},
  };
  // Case, spaces around and between words, and trailing punctuation are ignored, so "  GG   wp!! "
  // matches. A longer message that only contains a phrase gets no answer.
  for (const auto& c : cases) {
    auto answer = lookup_call(en_all(), c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(answer.has_value()) << c.text;
    } else {
      ASSERT_TRUE(answer.has_value()) << c.text;
      EXPECT_EQ(*answer, c.want) << c.text;
    }
  }
  auto ru = glossary_for("ru", "all");
  // The Russian glossary answers in English, and the upper-case Cyrillic "ГГ" matches too.
  EXPECT_EQ(lookup_call(*ru, "Меня слышно?").value_or(""), "can you hear me");
  EXPECT_EQ(lookup_call(*ru, "ГГ").value_or(""), "gg");
}

TEST(LookupCall, EmptyCallsGiveNoAnswer) {
  Glossary empty;
  EXPECT_FALSE(lookup_call(empty, "").has_value());
  EXPECT_FALSE(lookup_call(empty, "gg").has_value());
}

TEST(ApplyTermsAndPre, EnglishTable) {
  struct Case {
    const char* text;
    const char* want;
    std::vector<std::string> replacements;
  } cases[] = {
      {"gg wp guys gg", "ZQ1 well played guys ZQ2", {"гг", "гг"}},
      {"AFK now", "ZQ1 now", {"афк"}},
      {"im going mid now", "ZQ1 now", {"иду на мид"}},
      {"gg gg", "ZQ1 ZQ2", {"гг", "гг"}},
      {"push together now", "ZQ1 now", {"заходим вместе"}},
      {"ez ult", "that was easy ultimate ability", {}},
      {"midlane is open", "midlane is open", {}},  // "mid" inside a longer word
      {"kda ping fps", "ZQ1 ZQ2 ZQ3", {"кда", "пинг", "фпс"}},
      {"", "", {}},
  };
  // Terms become markers numbered left to right, while `pre` keys such as "wp", "ez" and "ult" are
  // rewritten in the text. The longer key "im going mid" wins over "mid", and a key inside a
  // longer word is not matched.
  for (const auto& c : cases) {
    auto prepared = apply_terms_and_pre(en_all(), c.text);
    EXPECT_EQ(prepared.text, c.want) << c.text;
    EXPECT_EQ(prepared.placeholders, list_of(c.replacements)) << c.text;
  }
}

TEST(ApplyTermsAndPre, NumberingRestartsForEveryText) {
  // The numbering restarts for each text, so a single term is always ZQ1.
  EXPECT_EQ(apply_terms_and_pre(en_all(), "gg").text, "ZQ1");
  EXPECT_EQ(apply_terms_and_pre(en_all(), "ping").text, "ZQ1");
}

TEST(ApplyTermsAndPre, TermsPassTakesAPhraseBeforePre) {
  // "push together" is a `pre` key of "common" and a `terms` key of "shooter".
  auto common = glossary_for("en", "common");
  EXPECT_EQ(apply_terms_and_pre(*common, "push together now").text, "attack together now");
  auto shooter = glossary_for("en", "shooter");
  // With the phrase as a term, the terms pass turns it into a marker before the `pre` pass can
  // rewrite it.
  auto prepared = apply_terms_and_pre(*shooter, "push together now");
  EXPECT_EQ(prepared.text, "ZQ1 now");
  EXPECT_EQ(prepared.placeholders, list_of({"заходим вместе"}));
}

TEST(ApplyTermsAndPre, CyrillicIgnoresCase) {
  auto ru = glossary_for("ru", "all");
  // Upper-case Cyrillic matches the keys, and the `pre` key "рашим" is rewritten in place into
  // English.
  auto prepared = apply_terms_and_pre(*ru, "ПИНГ высокий, Рошан на КД, рашим");
  EXPECT_EQ(prepared.text, "ZQ1 высокий, ZQ2 на ZQ3, attack fast together");
  EXPECT_EQ(prepared.placeholders, list_of({"ping", "Roshan", "cooldown"}));
  // A key inside a longer word is not a match.
  auto inside = apply_terms_and_pre(*ru, "ботинки пингвина");
  EXPECT_EQ(inside.text, "ботинки пингвина");
  EXPECT_TRUE(inside.placeholders.empty());
}

TEST(ApplyTermsAndPre, NoPatternsLeaveTextUnchanged) {
  Glossary empty;
  auto prepared = apply_terms_and_pre(empty, "gg wp");
  EXPECT_EQ(prepared.text, "gg wp");
  EXPECT_TRUE(prepared.placeholders.empty());
}

TEST(ApplyLayer, MatchThatIsNoKeyStays) {
  // A found text that is no key stays whole; the shorter key "b" inside it
  // is not searched for again.
  CompiledLayer layer = compile_layer({{"ab", "X"}, {"b", "Y"}});
  layer.keys.erase("ab");
  std::vector<std::string> seen;
  // The callback runs only for matches that have a key and is given their value; what it returns
  // replaces the match.
  auto out = apply_layer(layer, "ab b", [&](const std::string& v) {
    seen.push_back(v);
    return v;
  });
  EXPECT_EQ(out, "ab Y");
  EXPECT_EQ(seen, (std::vector<std::string>{"Y"}));
}

TEST(ApplyLayer, ReplacementIsNotSearchedAgain) {
  // The output "a a" is not scanned again, so a replacement that contains its own key does not
  // grow.
  CompiledLayer layer = compile_layer({{"a", "a a"}});
  EXPECT_EQ(apply_layer(layer, "a", [](const std::string& v) { return v; }), "a a");
}

TEST(RestoreTerms, MarkersAndMisspeltForms) {
  const auto two = list_of({"гг", "пинг"});
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"ZQ1 хорошо", "гг хорошо"},
      {"ЗК 1 хорошо", "гг хорошо"},
      {"Z Q 1", "гг"},
      {"3Q1", "гг"},
      {"ZK1", "гг"},
      {"З\u00A0К\u20001", "гг"},   // any one white-space character
      {"ZQ2, ZQ1", "пинг, гг"},
      {"zq1", "zq1"},
      {"Z  Q1", "Z  Q1"},
      {"Z-Q1", "Z-Q1"},
      {"ZQ 01", "ZQ 01"},
      {"ZQ3", "ZQ3"},
      {"ZQ12", "ZQ12"},
      {"ZQ١", "ZQ١"},   // a digit of another script never names a marker
      {"ZQ1ZQ2", "ггпинг"},
      {"", ""},
  };
  // Accepted forms include the Cyrillic look-alikes З and К, "3" for Z, "K" for Q, and a single
  // white-space character between parts. Lower case, two spaces, a hyphen, a leading zero, a
  // number beyond the list or a non-ASCII digit stay as written. "ZQ12" with two entries also
  // stays, because the whole number is read, and markers written next to each other are each
  // restored.
  for (const auto& c : cases) EXPECT_EQ(restore_terms(c.text, two), c.want) << c.text;
}

TEST(RestoreTerms, TwoDigitMarkers) {
  std::vector<std::string> replacements;
  for (int i = 1; i <= 12; ++i) replacements.push_back("t" + std::to_string(i));
  const auto twelve = list_of(replacements);
  // "ZQ12" gives t12, not t1 followed by "2", and "З К 11" with single spaces still counts as a
  // marker.
  EXPECT_EQ(restore_terms("ZQ12 ZQ1 ZQ10 З К 11", twelve), "t12 t1 t10 t11");
}

TEST(RestoreTerms, EmptyListLeavesMarkers) {
  EXPECT_EQ(restore_terms("ZQ1 - ok", {}), "ZQ1 - ok");
}

TEST(RestoreTerms, DashAfterATerm) {
  // " - " becomes ", " when the word before it is a marker or equals a replacement. It stays after
  // any other word (third case) and for an em dash (last case).
  EXPECT_EQ(restore_terms("ZQ1 - высокий", list_of({"пинг"})), "пинг, высокий");
  EXPECT_EQ(restore_terms("пинг - высокий", list_of({"пинг"})), "пинг, высокий");
  EXPECT_EQ(restore_terms("пинг - высокий", list_of({"фпс"})), "пинг - высокий");
  EXPECT_EQ(restore_terms("ZQ1 - ZQ2 - да", list_of({"пинг", "пинг"})), "пинг, пинг, да");
  EXPECT_EQ(restore_terms("пинг — высокий", list_of({"пинг"})), "пинг — высокий");
}

TEST(ApplyFixes, RepairsTheModelsWording) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Хорошая работа, это было легко", "красава, изи"},
      {"У меня низкое здоровье", "у меня мало хп"},
      {"он отошёл от клавиатуры", "он афк"},
      {"он отошел от клавиатуры", "он афк"},
      {"Враг сбит, но жив.", "Враг в сбитом состоянии."},
      {"перезарядка на перезарядке", "кд на кд"},  // the longer key wins where it starts
      {"перезарядкаа", "перезарядкаа"},
      {"", ""},
  };
  // Case at the start is ignored. The longer key wins where it starts, so "перезарядка на
  // перезарядке" becomes "кд на кд", while a key followed by more letters is not matched.
  for (const auto& c : cases) EXPECT_EQ(apply_fixes(en_all(), c.text), c.want) << c.text;
  auto ru = glossary_for("ru", "all");
  // The Russian glossary fixes English output, ignoring case.
  EXPECT_EQ(apply_fixes(*ru, "My Health Points are low"), "My hp are low");
}

TEST(GlossaryPasses, WholePathAroundAModel) {
  auto g = glossary_for("en", "shooter");
  // A message with more than a call phrase gets no whole answer, so it goes through the other
  // passes.
  ASSERT_FALSE(lookup_call(*g, "ping is high, rush b").has_value());
  auto prepared = apply_terms_and_pre(*g, "ping is high, rush b");
  EXPECT_EQ(prepared.text, "ZQ1 is high, ZQ2");
  // What a model might give back: a marker in look-alike letters, a dash.
  std::string restored = restore_terms("ЗК1 - высокий, Z Q2", prepared.placeholders);
  // ЗК1 becomes пинг, and the dash after it becomes a comma; "Z Q2" becomes the replacement for
  // "rush b". apply_fixes then finds nothing to change.
  EXPECT_EQ(restored, "пинг, высокий, рашим Б");
  EXPECT_EQ(apply_fixes(*g, restored), restored);
}

}  // namespace
}  // namespace auro

namespace auro {
namespace {

// Four threads each run 200 rounds on the shared glossary; any result that differs from the
// single-threaded one counts as a mismatch.
TEST(GlossaryPasses, OneGlossarySharedByThreads) {
  const Glossary& g = en_all();
  const std::string text = "gg wp, im going mid, ez ult and ping";
  const auto want = apply_terms_and_pre(g, text);
  const std::string output = "ZQ1 - ZQ2 ЗК3, это было легко";
  const std::string want_out = apply_fixes(g, restore_terms(output, want.placeholders));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto p = apply_terms_and_pre(g, text);
        if (p.text != want.text || p.placeholders != want.placeholders) ++mismatches;
        if (apply_fixes(g, restore_terms(output, p.placeholders)) != want_out) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Traced: ZQ1→гг, " - "→", ", ZQ2→"иду на мид", ЗК3→пинг, then apply_fixes turns "это было
  // легко" into "изи".
  EXPECT_EQ(want_out, "гг, иду на мид пинг, изи");
}

}  // namespace
}  // namespace auro
