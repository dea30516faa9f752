// One error type for the whole core: a value or the error text that the user,
// the log or the page sees. Texts are the system's own (mostly Russian) or the
// failing library's.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace auro {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that only succeed or fail.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace auro
