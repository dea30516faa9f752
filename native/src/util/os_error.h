// The text of a system error as users of this program see it everywhere:
// the system's message, then " (os error N)".
#pragma once

#include <cstring>
#include <string>

namespace auro {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace auro
