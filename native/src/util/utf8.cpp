/*
 * Builds validation, repair, trimming and encoding on the inline decoders of utf8.h. valid and
 * repaired step through text with char_length, which accepts only what decode calls well-formed.
 * trim_unicode_space checks validity first and then scans with decode_or_byte.
 */
#include "util/utf8.h"

namespace auro::utf8 {

namespace {

// The length of the well-formed character at `i`; 0 when the bytes there
// are not one.
std::size_t char_length(std::string_view text, std::size_t i) {
  const auto ch = decode(text, i);
  return ch ? ch->length : 0;
}

}  // namespace

bool valid(std::string_view text) {
  // Empty text counts as valid. A zero length stops the loop at the first bad byte.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = char_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = char_length(text, i);
    // A bad spot costs one byte, then the scan goes on. For example, a cut-off "E2 82" at the end
    // becomes two U+FFFD: the lead is too short, and 0x82 on its own is a continuation byte.
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Each round steps past one lead byte and its continuation bytes. A count of 0 gives an empty
  // view, and for invalid text the bytes counted need not be characters.
  while (i < text.size() && count > 0) {
    ++i;
    while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
    --count;
  }
  return text.substr(0, i);
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  // Past this check, decode_or_byte only ever meets real characters, so no stray byte is taken for
  // a code point.
  if (!valid(text)) return std::string(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char ch = decode_or_byte(text, begin);
    if (!is_unicode_space(ch.code)) break;
    begin += ch.length;
  }
  // end starts at begin and moves only past characters that are not space. Text that is all space
  // gives "", and "  a b  " gives "a b".
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const Char ch = decode_or_byte(text, i);
    i += ch.length;
    if (!is_unicode_space(ch.code)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace auro::utf8
