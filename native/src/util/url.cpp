/*
 * Percent-encodes a string one byte at a time: only A-Z, a-z, 0-9 and "-._~" pass through, and
 * every other byte becomes "%" plus two upper-case hex digits.
 */
#include "util/url.h"

namespace auro {

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // c is unsigned, so the byte 0xE2 gives "E" from the high nibble and "2" from the low one,
      // written as "%E2".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace auro
