// Small UTF-8 helpers shared by the log, reports and text handling.
#pragma once

#include <cstddef>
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

}  // namespace auro::utf8
