/*
 * Reads a SentencePiece character map into a vector of trie units and a string of replacement
 * texts, then uses them to rewrite text. normalize cuts the text into grapheme clusters (with ICU,
 * or by a simpler path for ASCII or when ICU fails). Each cluster goes to transform, which walks
 * the double-array trie byte by byte and returns the replacement at the first leaf it reaches.
 */
#include "mt/precompiled_charsmap.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "util/utf8.h"

namespace auro::mt {
namespace {

// The unit layout of a darts-clone double array.
bool has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1) == 1; }
std::uint32_t value_of(std::uint32_t unit) { return unit & 0x7FFFFFFFu; }
// Bit 31 is kept in the label, so a unit with that bit set never equals a byte and never matches.
std::uint32_t label_of(std::uint32_t unit) { return unit & (0x80000000u | 0xFFu); }
// Bit 9 picks the scale: with it clear the offset is unit >> 10; with it set, that value is
// shifted left by 8. For example, unit 0xE00 gives 3 << 8 = 768.
std::uint32_t offset_of(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

}  // namespace

Result<PrecompiledCharsmap> PrecompiledCharsmap::parse(std::string_view blob) {
  PrecompiledCharsmap map;
  if (blob.empty()) return map;
  if (blob.size() < 4) return fail("Cannot parse precompiled_charsmap");
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i])); };
  // The trie's size in bytes, read little-endian; units counts only whole 4-byte units.
  std::uint32_t trie_size = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
  std::size_t units = trie_size / 4;
  // Compared by division so a huge trie_size cannot overflow the sum; for example, a 12-byte blob
  // allows at most 2 units.
  if (units > (blob.size() - 4) / 4) return fail("Cannot parse precompiled_charsmap");
  map.units_.resize(units);
  for (std::size_t i = 0; i < units; ++i) {
    std::size_t at = 4 + 4 * i;
    map.units_[i] = byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16) | (byte(at + 3) << 24);
  }
  std::string_view rest = blob.substr(4 + 4 * units);
  if (!utf8::valid(rest)) return fail("Cannot parse precompiled_charsmap");
  map.normalized_.assign(rest);
  return map;
}

bool PrecompiledCharsmap::transform(std::string_view chunk, std::string_view& out) const {
  if (units_.empty()) return false;
  std::size_t node = offset_of(units_[0]);
  for (unsigned char c : chunk) {
    if (c == 0) return false;
    node ^= c;
    if (node >= units_.size()) return false;
    std::uint32_t unit = units_[node];
    if (label_of(unit) != c) return false;
    node ^= offset_of(unit);
    // The first leaf met ends the walk, which is why the shortest matching key wins over any
    // longer one.
    if (has_leaf(unit)) {
      if (node >= units_.size()) return false;
      std::size_t at = value_of(units_[node]);
      if (at > normalized_.size()) return false;
      // An offset landing inside a multi-byte character is refused, so every replacement handed
      // out begins on a character boundary.
      if (at < normalized_.size() && utf8::is_continuation(static_cast<unsigned char>(normalized_[at]))) {
        return false;
      }
      std::size_t end = normalized_.find('\0', at);
      if (end == std::string::npos) end = normalized_.size();
      out = std::string_view(normalized_).substr(at, end - at);
      return true;
    }
  }
  return false;
}

std::string PrecompiledCharsmap::normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  auto rewrite_cluster = [&](std::string_view cluster) {
    std::string_view norm;
    // The whole cluster is looked up only when it is under 6 bytes. On no match, each character is
    // looked up alone and copied unchanged when it has no entry.
    if (cluster.size() < 6 && transform(cluster, norm)) {
      out.append(norm);
      return;
    }
    std::size_t i = 0;
    while (i < cluster.size()) {
      // Clamped so a lead byte that promises more bytes than remain cannot take the view past the
      // end of the cluster.
      std::size_t len = std::min(utf8::lead_length(static_cast<unsigned char>(cluster[i])), cluster.size() - i);
      std::string_view ch = cluster.substr(i, len);
      if (transform(ch, norm)) {
        out.append(norm);
      } else {
        out.append(ch);
      }
      i += len;
    }
  };

  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // In ASCII only CR LF forms a cluster of more than one character.
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t len = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      rewrite_cluster(text.substr(i, len));
      i += len;
    }
    return out;
  }

  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) it->setText(ut, status);
  // Also covers a null iterator. ut is closed here because the normal path below closes it only
  // after its walk.
  if (U_FAILURE(status) || !it) {
    // Without ICU's cluster rules fall back to one character per cluster.
    if (ut != nullptr) utext_close(ut);
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t len = std::min(utf8::lead_length(static_cast<unsigned char>(text[i])), text.size() - i);
      rewrite_cluster(text.substr(i, len));
      i += len;
    }
    return out;
  }
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    rewrite_cluster(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  utext_close(ut);
  return out;
}

}  // namespace auro::mt
