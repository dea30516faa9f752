/*
 * Builds and queries perfect-hash layouts. Each key's 128-bit SipHash is split into a bucket
 * selector g and two values f1 and f2. build_phf draws candidate hash keys from a splitmix64
 * sequence and hands each one to try_key. try_key groups the keys into buckets by g, then searches
 * a displacement pair for each bucket until all of that bucket's keys land in free slots. phf_slot
 * repeats the same split and displace at lookup, so a layout stays valid only while both sides
 * agree on split, displace and phf_pair_count.
 */
#include "shell/phf.h"

#include <algorithm>
#include <numeric>

#include "shell/siphash.h"

namespace auro::shell {
namespace {

struct Parts {
  std::uint32_t g, f1, f2;
};

// The upper 32 bits of the high word are never used.
Parts split(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(hash_key, key);
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

// With f1=7, f2=3, d1=2 and d2=1 this gives 1+14+3=18, which phf_slot reduces mod 5 to slot 3.
std::uint32_t displace(const Parts& p, std::uint32_t d1, std::uint32_t d2) {
  return d2 + p.f1 * d1 + p.f2;  // unsigned arithmetic wraps modulo 2^32
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Each bucket gets at most n*n (d1, d2) trials. If one bucket fits nowhere, the whole hash key is
// given up.
std::optional<PhfLayout> try_key(std::span<const std::string> keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t pair_count = phf_pair_count(n);
  std::vector<Parts> parts;
  parts.reserve(n);
  for (const auto& k : keys) parts.push_back(split(hash_key, k));

  std::vector<std::vector<std::size_t>> buckets(pair_count);
  // With n=12 there are (12+4)/5=3 pairs, so a key goes to bucket g%3.
  for (std::size_t i = 0; i < n; ++i) buckets[parts[i].g % pair_count].push_back(i);
  std::vector<std::size_t> by_size(pair_count);
  std::iota(by_size.begin(), by_size.end(), 0);
  // Largest buckets go first, while most slots are still free. The stable sort keeps equal-sized
  // buckets in index order, so the result depends only on the keys and the hash key.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout layout;
  layout.hash_key = hash_key;
  layout.pairs.assign(pair_count, {0, 0});
  // No key index can equal this value, since every index is below n.
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  layout.order.assign(n, kFree);
  // Slots claimed by the bucket being placed, stamped with a generation so a
  // failed attempt needs no clearing.
  std::vector<std::uint64_t> tried(n, 0);
  // generation is incremented before every trial, so the zero-filled tried array never matches a
  // live trial.
  std::uint64_t generation = 0;
  std::vector<std::size_t> claimed;

  for (std::size_t b : by_size) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        claimed.clear();
        bool fits = true;
        for (std::size_t i : bucket) {
          const std::size_t slot = displace(parts[i], d1, d2) % n;
          // The tried check also rejects two keys of the same bucket landing on one slot.
          // Duplicate keys split identically and always collide, so they never fit.
          if (layout.order[slot] != kFree || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
          claimed.push_back(slot);
        }
        if (!fits) continue;
        // claimed[j] belongs to bucket[j], because each key of the bucket pushed exactly one slot.
        for (std::size_t j = 0; j < bucket.size(); ++j) layout.order[claimed[j]] = bucket[j];
        layout.pairs[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

// pairs.size() and entries are both divisors here, so both must be non-zero.
std::size_t phf_slot(std::uint64_t hash_key, std::span<const Displacement> pairs,
                     std::size_t entries, std::string_view key) {
  const Parts p = split(hash_key, key);
  const Displacement& d = pairs[p.g % pairs.size()];
  return displace(p, d.first, d.second) % entries;
}

// Rounds n/5 up, with a minimum of one: n=0 or n=5 gives 1, and n=6 gives 2.
std::size_t phf_pair_count(std::size_t n) { return std::max<std::size_t>(1, (n + 4) / 5); }

std::optional<PhfLayout> build_phf(std::span<const std::string> keys, std::uint64_t seed,
                                   int max_keys) {
  // The single pair keeps pairs non-empty, as phf_slot requires.
  if (keys.empty()) return PhfLayout{0, {{0, 0}}, {}};
  std::uint64_t state = seed;
  // Each attempt advances state, so one seed always yields the same hash keys in the same order.
  // With max_keys of zero or less, no hash key is tried.
  for (int attempt = 0; attempt < max_keys; ++attempt) {
    if (auto layout = try_key(keys, splitmix64(state))) return layout;
  }
  return std::nullopt;
}

}  // namespace auro::shell
