// The installation id: 32 lower-case hexadecimal digits that tell one
// installation's reports apart. Made once at first start from the clock, an
// address and the process id, scrambled by a fixed odd multiplier; it is not
// a secret and not meant to be unguessable.
#pragma once

#include <cstdint>
#include <string>

namespace auro {

using u128 = unsigned __int128;

// The value before scrambling: nanoseconds since 1970 (0 for an earlier
// clock), low half XOR `address`, high half XOR `pid`.
u128 install_id_seed(u128 nanos, std::uint64_t address, std::uint64_t pid);

// seed * 0x9e3779b97f4a7c15f39cc0605cedc835 (mod 2^128) as 32 hex digits.
std::string install_id_from_seed(u128 seed);

// A new id from the current clock, a stack address and this process's id.
std::string make_install_id();

// True for exactly 32 lower-case hexadecimal digits.
bool is_install_id(std::string_view text);

}  // namespace auro
