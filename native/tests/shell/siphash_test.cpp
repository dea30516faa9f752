/*
 * Tests the 128-bit SipHash against reference vectors with 2 and 4 rounds. It then checks that the
 * 1-and-3-round helper equals the general function with a zero first key word, and that its result
 * changes with the key, the text or a trailing zero byte.
 */
#include "shell/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace auro::shell {
namespace {

// Lays out the eight bytes of low and then those of high, least significant first, the byte order
// the reference vectors are written in.
std::array<std::uint8_t, 16> bytes_of(const Hash128& h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.low >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.high >> (8 * i));
  }
  return out;
}

// Reference vectors of the 128-bit form (SipHash-2-4, key 00..0f, message
// 00 01 02 ... of the given length): the same code runs with 1 and 3 rounds.
TEST(SipHash128, MatchesReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t length;
    std::array<std::uint8_t, 16> expected;
  };
  const Case cases[] = {
      {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
      {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> msg(c.length);
    // The message of length n is the bytes 0, 1, ..., n-1.
    for (std::size_t i = 0; i < c.length; ++i) msg[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(bytes_of(siphash128(2, 4, k0, k1, msg)), c.expected) << "length " << c.length;
  }
}

TEST(SipHash128, OneThreeDiffersFromTwoFourAndDependsOnEveryInput) {
  const std::string_view text = "/assets/main.js";
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()};
  const Hash128 h = siphash13_128(42, text);
  // siphash13_128(seed, text) equals siphash128 with 1 and 3 rounds, k0 zero and k1 the seed.
  const Hash128 same = siphash128(1, 3, 0, 42, bytes);
  EXPECT_EQ(h.low, same.low);
  EXPECT_EQ(h.high, same.high);
  EXPECT_NE(siphash128(2, 4, 0, 42, bytes).low, h.low);
  EXPECT_NE(siphash13_128(43, text).low, h.low);
  EXPECT_NE(siphash13_128(42, "/assets/main.jS").low, h.low);
  // A trailing zero byte is part of the message, not padding.
  EXPECT_NE(siphash13_128(42, std::string_view("ab\0", 3)).low, siphash13_128(42, "ab").low);
}

}  // namespace
}  // namespace auro::shell
