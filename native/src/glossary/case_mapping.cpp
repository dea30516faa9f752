/*
 * Wraps ICU for case mapping, character classes and UTF-8 decoding with no locale tailoring. The
 * case functions run ICU's UTF-8 case mapping through a string sink with the root locale, and the
 * class tests look up the code point's properties or general category.
 */
#include "glossary/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace auro {
namespace {

// The empty locale id is the root locale: no Turkish, Lithuanian or Greek
// tailoring, whatever the process locale is.
constexpr const char* kRootLocale = "";

}  // namespace

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(kRootLocale, 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // If ICU reports a failure, the input comes back unchanged, never a partial result.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string uppercase_char(std::string_view ch) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper(kRootLocale, 0, icu::StringPiece(ch.data(), static_cast<int32_t>(ch.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(ch);
  return out;
}

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

// Covers decimal digits, letter numbers such as Roman numerals, and other numbers such as
// superscripts.
bool is_numeric(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// `at` must be below text.size(). U8_NEXT advances `i` past a whole sequence or gives a negative
// code point; on failure only one byte is skipped, so a scan moves on byte by byte.
int32_t decode_char(std::string_view text, std::size_t at, std::size_t& next) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(at);
  auto length = static_cast<int32_t>(text.size());
  UChar32 c;
  U8_NEXT(s, i, length, c);
  if (c < 0) {
    next = at + 1;
    return -1;
  }
  next = static_cast<std::size_t>(i);
  return c;
}

}  // namespace auro
