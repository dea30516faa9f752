/*
 * Reads one JSON text by moving a single cursor forward. The first failure is stored in error_
 * with its byte offset, and every later call sees !ok() and returns false or 0. Callers loop over
 * objects with next_key and over arrays with next_element. They read values with read_string or
 * read_u32, or pass over a value with skip_value, which can also return its raw text.
 */
#include "mt/json_scanner.h"

#include "util/hex.h"
#include "util/utf8.h"

namespace auro::mt {

// Only the first message is kept, so the reported position is where reading first went wrong.
// Returning false lets callers write `return fail(...)`.
bool JsonScanner::fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(pos_);
  return false;
}

void JsonScanner::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

// Returns 0 both at the end and after an error, so 0 means nothing to read.
char JsonScanner::peek() {
  if (!ok()) return 0;
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : 0;
}

bool JsonScanner::expect(char c) {
  if (!ok()) return false;
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != c) return fail("unexpected character");
  ++pos_;
  return true;
}

// Unlike expect, a mismatch is not an error; the cursor stays on the character.
bool JsonScanner::accept(char c) {
  if (!ok()) return false;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

// Reads at an explicit offset without moving the cursor, so the caller can inspect an escape
// before consuming it.
bool JsonScanner::read_u4(std::size_t at, char32_t& out) const {
  if (at + 4 > text_.size()) return false;
  char32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = hex_digit_value(text_[at + i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<char32_t>(h);
  }
  out = v;
  return true;
}

// Decoded bytes go into `out`, which is cleared first. Raw characters below 0x20 are refused, as
// JSON requires them escaped.
bool JsonScanner::read_string(std::string& out) {
  out.clear();
  if (!expect('"')) return false;
  const std::size_t n = text_.size();
  while (true) {
    // Copy the plain run in one go; most tokens have no escapes.
    std::size_t start = pos_;
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_.data() + start, pos_ - start);
    if (pos_ >= n) return fail("unterminated string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail("control character in string");
    // A backslash as the last byte has no escape letter after it.
    if (pos_ + 1 >= n) return fail("unterminated string");
    char e = text_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp;
        if (!read_u4(pos_, cp)) return fail("bad \\u escape");
        pos_ += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t lo;
          if (pos_ + 6 > n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u' ||
              !read_u4(pos_ + 2, lo) || lo < 0xDC00 || lo > 0xDFFF) {
            return fail("lone high surrogate");
          }
          pos_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default:
        return fail("bad escape");
    }
  }
}

// Accepts digits only, so "-1" fails with no digit read. Leading zeros pass. The range is checked
// after every digit, so the 64-bit value never exceeds 0xFFFFFFFF * 10 + 9. "4294967296" fails on
// its last digit.
bool JsonScanner::read_u32(std::uint32_t& out) {
  if (!ok()) return false;
  skip_ws();
  std::size_t start = pos_;
  std::uint64_t v = 0;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
    if (v > 0xFFFFFFFFull) return fail("number out of range");
    ++pos_;
  }
  if (pos_ == start) return fail("expected a non-negative integer");
  // "1.5" and "1e3" are refused rather than read as 1.
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    return fail("expected an integer");
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

// max_depth counts nesting levels, each container spending one for its contents. With max_depth 1
// a scalar or an empty container passes, but a non-empty container fails. The slice covers the raw
// text, quotes included.
bool JsonScanner::skip_value(std::string_view* slice, int max_depth) {
  if (!ok()) return false;
  if (max_depth <= 0) return fail("nesting too deep");
  skip_ws();
  std::size_t start = pos_;
  if (pos_ >= text_.size()) return fail("unexpected end");
  char c = text_[pos_];
  std::string scratch;
  if (c == '"') {
    if (!read_string(scratch)) return false;
  } else if (c == '{') {
    ++pos_;
    bool first = true;
    std::string key;
    // The loop ends on '}' or on an error; the ok() check below tells the two apart.
    while (next_key(first, key)) {
      if (!skip_value(nullptr, max_depth - 1)) return false;
    }
    if (!ok()) return false;
  } else if (c == '[') {
    ++pos_;
    bool first = true;
    while (next_element(first)) {
      if (!skip_value(nullptr, max_depth - 1)) return false;
    }
    if (!ok()) return false;
  } else {
    // A literal or a number: the run of characters that can make one up;
    // nlohmann checks the slice's grammar when it is parsed.
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      bool part = (d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || d == '-' || d == '+' ||
                  d == '.' || d == 'E';
      if (!part) break;
      ++pos_;
    }
    if (pos_ == start) return fail("unexpected character");
  }
  // The slice views text_ directly and is only valid while that text lives.
  if (slice != nullptr) *slice = text_.substr(start, pos_ - start);
  return true;
}

// The first call allows '}' at once for an empty object; later calls need ',' first. A trailing
// comma, as in {"a":1,}, fails in read_string on '}'.
bool JsonScanner::next_key(bool& first, std::string& key) {
  if (first) {
    first = false;
    if (accept('}')) return false;
  } else {
    if (accept('}')) return false;
    if (!expect(',')) return false;
  }
  if (!ok()) return false;
  if (!read_string(key)) return false;
  return expect(':');
}

// Returns true when an element follows. A false return means either ']' or an error, and callers
// check ok(). A stray leading ',' is caught by the caller's value read.
bool JsonScanner::next_element(bool& first) {
  if (first) {
    first = false;
    if (accept(']')) return false;
    return ok();
  }
  if (accept(']')) return false;
  return expect(',');
}

}  // namespace auro::mt
