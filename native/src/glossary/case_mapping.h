// Unicode case mapping and character classes, independent of any locale.
// Texts are UTF-8 and shorter than 2 GiB (ICU counts in 32-bit integers).
#pragma once

#include <string>
#include <string_view>

namespace auro {

// The Unicode default full lower-case mapping of the whole text: mappings to
// several characters included, and a capital sigma that ends a word becomes
// the final sigma. No locale rules apply. Ill-formed UTF-8 bytes are copied.
std::string lowercase(std::string_view text);

// The full upper-case mapping (one to three characters) of the one character
// `ch` (UTF-8); a character without one is returned unchanged.
std::string uppercase_char(std::string_view ch);

// Character classes of the Unicode character database, by code point.
bool is_alphabetic(char32_t c);  // property Alphabetic
bool is_numeric(char32_t c);     // general categories Nd, Nl, No
bool is_white_space(char32_t c); // property White_Space

// Decodes the character at `at` of `text`. Returns its code point and sets
// `next` past it; an ill-formed byte gives -1 and `next` = at + 1.
int32_t decode_char(std::string_view text, std::size_t at, std::size_t& next);

}  // namespace auro
