/*
 * Derives the installation id by mixing the clock, a stack address and the process id into a
 * 128-bit seed. The seed is multiplied by a fixed odd constant modulo 2^128 and printed as 32 hex
 * digits. is_install_id checks stored text against that format.
 */
#include "app/install_id.h"

#include <unistd.h>

#include <chrono>
#include <string_view>

namespace auro {

u128 install_id_seed(u128 nanos, std::uint64_t address, std::uint64_t pid) {
  std::uint64_t low = static_cast<std::uint64_t>(nanos) ^ address;
  std::uint64_t high = static_cast<std::uint64_t>(nanos >> 64) ^ pid;
  return (static_cast<u128>(high) << 64) | low;
}

std::string install_id_from_seed(u128 seed) {
  constexpr u128 kMultiplier =
      (static_cast<u128>(0x9e3779b97f4a7c15ULL) << 64) | 0xf39cc0605cedc835ULL;
  // Unsigned 128-bit multiplication wraps modulo 2^128, and an odd multiplier maps distinct seeds
  // to distinct products.
  u128 product = seed * kMultiplier;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  // Digits are filled from the end, four bits at a time, so the most significant nibble comes
  // first and leading zeros remain '0'.
  for (int i = 31; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(product & 0xF)];
    product >>= 4;
  }
  return out;
}

std::string make_install_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which is clamped to 0 instead of wrapping.
  u128 nanos = count < 0 ? 0 : static_cast<u128>(count);
  auto address = reinterpret_cast<std::uintptr_t>(&nanos);
  return install_id_from_seed(
      install_id_seed(nanos, static_cast<std::uint64_t>(address), static_cast<std::uint64_t>(::getpid())));
}

bool is_install_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace auro
