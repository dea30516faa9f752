// Extra browser arguments for every web view the core creates, from
// AURO_CDP_PORT. Only a port number opens the inspector, and the shell binds
// it to 127.0.0.1: any other value opens nothing, so a stray or crafted value
// can never expose a debugging endpoint or smuggle further flags.
#pragma once

#include <optional>
#include <string>

namespace auro {

inline constexpr const char* kCdpPortVariable = "AURO_CDP_PORT";

// "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection
// --remote-debugging-port=<port>" when `value` is a port number (decimal
// digits only, 1 to 65535); nothing otherwise (unset, empty, text, 0, signs,
// blanks, out of range).
std::optional<std::string> browser_args(const std::optional<std::string>& value);

}  // namespace auro
