// The "Precompiled" normaliser of tokenizer.json: a character map compiled
// from a SentencePiece model. Its bytes are a little-endian u32 with the size
// of a double-array trie in bytes, the trie (u32 units), then NUL-separated
// replacement texts that the trie's values point into.
//
// Text is rewritten per extended grapheme cluster, the way the reference
// tokenizers do it: a cluster shorter than 6 bytes whose bytes start with a
// key of the trie is replaced whole by the replacement of the SHORTEST such
// key; otherwise each of its characters is looked up alone the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace auro::mt {

class PrecompiledCharsmap {
 public:
  // `blob` is the decoded precompiled_charsmap. Fails when the sizes do not
  // add up or the replacement texts are not UTF-8. An empty blob maps nothing.
  static Result<PrecompiledCharsmap> parse(std::string_view blob);

  // Rewrites `text` (valid UTF-8). Thread-safe (const, no shared state).
  std::string normalize(std::string_view text) const;

  // The replacement for the shortest key that prefixes `chunk`, if any.
  // Entries pointing outside the replacement texts count as no match, so a
  // damaged map never reads out of bounds.
  bool transform(std::string_view chunk, std::string_view& out) const;

 private:
  std::vector<std::uint32_t> units_;
  std::string normalized_;
};

}  // namespace auro::mt
