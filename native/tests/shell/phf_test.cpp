/*
 * Tests the perfect-hash layout that build_phf finds for a set of keys: each key gets its own
 * slot, phf_slot finds that slot again, the layout depends only on the keys and the seed, and
 * duplicates can't be placed.
 */
#include "shell/phf.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace auro::shell {
namespace {

// Returns n distinct keys, each a slash followed by 1 to 40 printable ASCII characters; the set
// drops repeats and sorts the keys.
std::vector<std::string> random_keys(std::mt19937_64& rng, std::size_t n) {
  std::set<std::string> keys;
  std::uniform_int_distribution<int> len(1, 40), ch(32, 126);
  while (keys.size() < n) {
    std::string k = "/";
    for (int i = len(rng); i > 0; --i) k.push_back(static_cast<char>(ch(rng)));
    keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

TEST(Phf, PairCountIsAboutFiveKeysPerPair) {
  // These fit rounding n/5 up with a floor of one: 36 keys give 8 pairs, and 3, 1 or 0 keys give
  // 1.
  EXPECT_EQ(phf_pair_count(36), 8u);
  EXPECT_EQ(phf_pair_count(3), 1u);
  EXPECT_EQ(phf_pair_count(1), 1u);
  EXPECT_EQ(phf_pair_count(0), 1u);
}

TEST(Phf, RandomKeySetsGetOneSlotEachAndAreFound) {
  std::mt19937_64 rng(7);
  for (std::size_t n : {1u, 2u, 3u, 5u, 36u, 100u, 400u}) {
    for (int round = 0; round < 5; ++round) {
      const auto keys = random_keys(rng, n);
      const auto layout = build_phf(keys, rng());
      ASSERT_TRUE(layout) << n;
      ASSERT_EQ(layout->pairs.size(), phf_pair_count(n));
      ASSERT_EQ(layout->order.size(), n);
      std::set<std::size_t> used(layout->order.begin(), layout->order.end());
      EXPECT_EQ(used.size(), n);
      for (std::size_t slot = 0; slot < n; ++slot) {
        // order maps a slot to a key index, so looking that key up must land back on the same
        // slot.
        EXPECT_EQ(phf_slot(layout->hash_key, layout->pairs, n, keys[layout->order[slot]]), slot);
      }
    }
  }
}

TEST(Phf, SameSeedGivesSameLayout) {
  const std::vector<std::string> keys = {"/index.html", "/notice.html", "/overlay.html"};
  const auto a = build_phf(keys, 99), b = build_phf(keys, 99);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->pairs, b->pairs);
  EXPECT_EQ(a->order, b->order);
}

TEST(Phf, DuplicateKeysNeverFit) {
  const std::vector<std::string> keys = {"/a", "/a"};
  // Equal keys hash alike, so no layout can part them.
  EXPECT_FALSE(build_phf(keys, 1, 20));
}

}  // namespace
}  // namespace auro::shell
