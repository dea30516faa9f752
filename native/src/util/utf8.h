// Small UTF-8 helpers shared by the log, reports and text handling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace auro::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF).
bool valid(std::string_view text);

// `text` with each byte that does not belong to a well-formed character
// replaced by U+FFFD; valid text comes back unchanged.
std::string repaired(std::string_view text);

// The first `count` code points of `text` (all of it when shorter). `text`
// must be valid UTF-8.
std::string_view prefix(std::string_view text, std::size_t count);

// True when byte `b` continues a multi-byte character.
inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bytes lead byte `b` announces by its high bits: 1 for ASCII, 2 for
// 110xxxxx, 3 for 1110xxxx and 4 for every other byte. Scanners of text that
// is valid already use it to step a character at a time.
inline std::size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  return 4;
}

// One character read from UTF-8 text.
struct Char {
  char32_t code;
  std::size_t length;  // in bytes
};

// The character at `pos` as its lead byte and continuation bytes spell it;
// nullopt when `pos` holds a continuation byte or 0xF8-0xFF, or when the
// sequence is cut short. Overlongs, surrogates and values past U+10FFFF come
// back as spelled: `decode` refuses them. Inline, as tokenizers call it per
// character.
inline std::optional<Char> decode_sequence(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return Char{lead, 1};
  std::size_t length;
  char32_t code;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  if (length > text.size() - pos) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if (!is_continuation(b)) return std::nullopt;
    code = (code << 6) | (b & 0x3Fu);
  }
  return Char{code, length};
}

// The character at `pos` as decode_sequence reads it, or else the byte there
// as a character of its own: for scanners of text that is valid already, and
// of text whose stray bytes are to be kept as they are.
inline Char decode_or_byte(std::string_view text, std::size_t pos) {
  if (auto ch = decode_sequence(text, pos)) return *ch;
  return Char{static_cast<unsigned char>(text[pos]), 1};
}

// The well-formed character at `pos`: nullopt also for an overlong, a
// surrogate or a value past U+10FFFF.
inline std::optional<Char> decode(std::string_view text, std::size_t pos) {
  auto ch = decode_sequence(text, pos);
  if (!ch) return ch;
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (ch->code < kShortest[ch->length] || ch->code > 0x10FFFF || (ch->code >= 0xD800 && ch->code <= 0xDFFF)) {
    return std::nullopt;
  }
  return ch;
}

// `cp` appended to `out` as UTF-8; `cp` must be at most U+10FFFF.
void append(std::string& out, char32_t cp);

// True for the characters Unicode calls White_Space.
bool is_unicode_space(char32_t c);

// `text` without the Unicode white space at either end; text that is not
// valid UTF-8 comes back unchanged.
std::string trim_unicode_space(std::string_view text);

}  // namespace auro::utf8
