// Perfect-hash maps keyed by text: the lookup rule that the embedded asset
// tables use, and the build-time search that makes such a map for a key set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auro::shell {

// One (d1, d2) displacement pair.
using Displacement = std::pair<std::uint32_t, std::uint32_t>;

// The slot of a key in a map of `entries` slots (entries > 0, pairs non-empty):
// SipHash-1-3/128 with keys (0, hash_key); g = bits 32..63 of the low word,
// f1 = bits 0..31 of the low word, f2 = bits 0..31 of the high word;
// (d1, d2) = pairs[g % pairs.size()]; slot = (d2 + f1 * d1 + f2) mod 2^32 mod entries.
// Pure, allocation-free.
std::size_t phf_slot(std::uint64_t hash_key, std::span<const Displacement> pairs,
                     std::size_t entries, std::string_view key);

struct PhfLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> pairs;
  // order[slot] = index of the key (in the input list) stored in that slot.
  std::vector<std::size_t> order;
};

// How many displacement pairs a map of n keys gets (about five keys per pair).
std::size_t phf_pair_count(std::size_t n);

// Finds a hash key and displacement pairs that put every key in a slot of its
// own. Keys must be distinct and non-empty as a set (an empty list gives an
// empty layout with one pair). Tries hash keys from a fixed pseudo-random
// sequence starting at `seed`, so a build is reproducible. Returns nothing when
// no layout was found within `max_keys` hash keys (duplicate keys never fit).
std::optional<PhfLayout> build_phf(std::span<const std::string> keys, std::uint64_t seed = 1,
                                   int max_keys = 1000);

}  // namespace auro::shell
