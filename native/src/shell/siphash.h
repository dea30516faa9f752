// SipHash in its 128-bit output form. The asset map's slot of a path depends on
// exactly this function, so the build-time generator and the run-time lookup
// share it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace auro::shell {

struct Hash128 {
  std::uint64_t low = 0;   // first output word
  std::uint64_t high = 0;  // second output word
};

// SipHash-c-d with 128-bit output over the bytes as given (no length or
// terminator added). k0, k1: the two 64-bit key halves. Pure; thread-safe.
Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> bytes);

// SipHash-1-3, 128-bit, key (0, key): the hash of the asset maps.
inline Hash128 siphash13_128(std::uint64_t key, std::string_view bytes) {
  return siphash128(1, 3, 0, key,
                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace auro::shell
