// Pieces of addresses.
#pragma once

#include <string>
#include <string_view>

namespace auro {

// Every byte of `value` except A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex),
// so that a value with "#", "&", "+" or "%" reaches a query whole.
std::string percent_encode(std::string_view value);

}  // namespace auro
