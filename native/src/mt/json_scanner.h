// A forward-only reader of JSON text for the large parts of tokenizer.json
// (the vocabulary and the merges): it walks the bytes once and hands out keys,
// strings and numbers without building a document, which a general JSON
// library would spend most of the load time on. Small parts are cut out as
// slices and given to nlohmann instead.
//
// Malformed input never reads past the text: every call checks the bounds and
// sets the error (first one wins), after which all calls fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace auro::mt {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  bool ok() const { return error_.empty(); }
  // "<what> at byte <offset>", empty while no error happened.
  const std::string& error() const { return error_; }
  std::size_t offset() const { return pos_; }
  std::size_t size() const { return text_.size(); }

  // Consumes `c` after white space; false (and an error) when something else stands there.
  bool expect(char c);
  // Consumes `c` after white space when it stands there.
  bool accept(char c);
  // The next non-white-space byte, or 0 at the end.
  char peek();

  // Reads a string value into `out` (unescaped, UTF-8). Lone surrogates and
  // control characters are errors, as in strict JSON.
  bool read_string(std::string& out);
  // Reads a non-negative integer that fits in 32 bits.
  bool read_u32(std::uint32_t& out);
  // Skips any value, nested at most `max_depth` deep; `slice` gets its text.
  bool skip_value(std::string_view* slice = nullptr, int max_depth = 256);

  // Walks an object: call first with `first` true; returns false at the
  // closing brace or on error (check ok()). On true, `key` holds the next key
  // and the scanner stands before its value.
  bool next_key(bool& first, std::string& key);
  // Walks an array the same way; on true the scanner stands before the element.
  bool next_element(bool& first);

  bool fail(const char* what);

 private:
  void skip_ws();
  bool read_u4(std::size_t at, char32_t& out) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace auro::mt
