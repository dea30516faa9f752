/*
 * Turns the debugging-port variable's value into browser arguments.
 */
#include "app/browser_args.h"

namespace auro {

std::optional<std::string> browser_args(const std::optional<std::string>& value) {
  // At most five digits keeps port below 100000, so the sum cannot overflow; "65536" then fails
  // the range check.
  if (!value || value->empty() || value->size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=" +
         *value;
}

}  // namespace auro
