/*
 * Checks the UTF-8 helpers against tables of small inputs: repair of broken bytes, lenient and
 * strict decoding of one character, lead-byte lengths, encoding, and trimming of Unicode white
 * space. Lenient decoding accepts overlong forms, surrogates and values past U+10FFFF as long as
 * the bytes are shaped right, while strict decoding and the validity check refuse them.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace auro {
namespace {

TEST(Utf8Repaired, ReplacesEachStrayByteAndKeepsTheRest) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"при вет", "при вет"},
      {"при\xD0", "при\uFFFD"},                 // a two-byte letter cut after its first byte
      {"a\xE2\x82z", "a\uFFFD\uFFFDz"},          // a three-byte one cut after two
      {"\xFF\xFE", "\uFFFD\uFFFD"},              // bytes that never start a character
      {"\xC0\xAF", "\uFFFD\uFFFD"},              // an overlong "/"
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // a surrogate
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // a four-byte character stays
  };
  for (const auto& c : cases) {
    const std::string got = utf8::repaired(c.text);
    // Whatever goes in, the repaired text must also pass the validity check.
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_TRUE(utf8::valid(got)) << c.text;
  }
}

TEST(Utf8Decode, ReadsOneCharacterAndRefusesWhatIsNotOne) {
  constexpr std::optional<utf8::Char> kNone;
  const struct {
    std::string_view text;
    std::size_t pos;
    std::optional<utf8::Char> sequence;  // as spelled
    std::optional<utf8::Char> strict;    // well-formed only
  } cases[] = {
      {"a", 0, utf8::Char{U'a', 1}, utf8::Char{U'a', 1}},
      {"xп", 1, utf8::Char{U'п', 2}, utf8::Char{U'п', 2}},
      {"\xE2\x82\xAC", 0, utf8::Char{U'\u20AC', 3}, utf8::Char{U'\u20AC', 3}},
      {"\xF0\x9F\x98\x80", 0, utf8::Char{U'\U0001F600', 4}, utf8::Char{U'\U0001F600', 4}},
      {"\xF4\x8F\xBF\xBF", 0, utf8::Char{U'\U0010FFFF', 4}, utf8::Char{U'\U0010FFFF', 4}},
      {"\xC0\xAF", 0, utf8::Char{U'/', 2}, kNone},                   // overlong
      {"\xE0\x80\xA0", 0, utf8::Char{U' ', 3}, kNone},              // overlong
      {"\xED\xA0\x80", 0, utf8::Char{0xD800, 3}, kNone},            // surrogate
      {"\xF4\x90\x80\x80", 0, utf8::Char{0x110000, 4}, kNone},      // past U+10FFFF
      {"\xE2\x82", 0, kNone, kNone},                                 // cut short
      {"\xF0\x9F\x98", 0, kNone, kNone},                            // cut short
      {"\xC3" "A", 0, kNone, kNone},                                     // continuation missing
      {"\x80", 0, kNone, kNone},                                      // stray continuation
      {"\xF8\x88\x80\x80\x80", 0, kNone, kNone},                  // no character starts so
      {"\xFF", 0, kNone, kNone},
  };
  // Two results match when both are empty or when both hold the same code and length.
  auto same = [](std::optional<utf8::Char> a, std::optional<utf8::Char> b) {
    return a.has_value() == b.has_value() && (!a || (a->code == b->code && a->length == b->length));
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(utf8::decode_sequence(c.text, c.pos), c.sequence)) << c.text;
    EXPECT_TRUE(same(utf8::decode(c.text, c.pos), c.strict)) << c.text;
    const utf8::Char own = utf8::decode_or_byte(c.text, c.pos);
    const auto byte = static_cast<unsigned char>(c.text[c.pos]);
    // decode_or_byte must give the lenient result or, where that fails, the lead byte itself with
    // length 1; for the stray continuation case that is code 0x80 with length 1, and for the first
    // overlong case it is '/' with length 2.
    EXPECT_TRUE(same(own, c.sequence.value_or(utf8::Char{byte, 1}))) << c.text;
    // The text from pos on is valid only when strict decoding succeeds and uses every remaining
    // byte: "xп" at 1 leaves two bytes and decodes a 2-byte character, so it is valid.
    EXPECT_EQ(utf8::valid(c.text.substr(c.pos)), c.strict && c.strict->length == c.text.size() - c.pos) << c.text;
  }
}

TEST(Utf8LeadLength, StepsByWhatTheLeadByteAnnounces) {
  const struct {
    unsigned char lead;
    std::size_t want;
  } cases[] = {{'a', 1}, {0x7F, 1}, {0xC3, 2}, {0xDF, 2}, {0xE2, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0x80, 4}, {0xFF, 4}};
  for (const auto& c : cases) EXPECT_EQ(utf8::lead_length(c.lead), c.want) << int{c.lead};
}

TEST(Utf8Append, EncodesEachLengthSoDecodeReadsItBack) {
  for (char32_t cp : {U'a', U'\u00E9', U'\u0416', U'\u20AC', U'\uFFFD', U'\U0001F600', U'\U0010FFFF'}) {
    std::string out = "<";
    utf8::append(out, cp);
    // The leading "<" makes append extend existing text, and decoding from offset 1 with 1 +
    // length equal to the size shows no byte was added beyond the character.
    const auto ch = utf8::decode(out, 1);
    ASSERT_TRUE(ch) << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(ch->code, cp);
    EXPECT_EQ(1 + ch->length, out.size());
  }
}

TEST(Utf8TrimUnicodeSpace, DropsUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  привет мир \r\n", "привет мир"},
      {"\u00A0\u3000слово\u2009\u202F", "слово"},   // no-break, ideographic, thin spaces
      {"\u2028a b\u2029", "a b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},         // a zero-width space is not white space
      {" \xFF" "a ", " \xFF" "a "},                      // text that is not UTF-8 stays as it is
  };
  // Trimming stops at U+200B, which is not white space, and leaves text that does not decode as
  // UTF-8 untouched, outer ASCII spaces included.
  for (const auto& c : cases) EXPECT_EQ(utf8::trim_unicode_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace auro
