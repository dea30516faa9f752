// Joining texts and numbers for log lines and messages (the toolchain's
// standard library has no std::format yet).
#pragma once

#include <sstream>
#include <string>

namespace auro {

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace auro
