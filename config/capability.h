// The application's one capability: which framework commands its three
// windows may call. Application commands need no capability.
#pragma once

#include <vector>

#include "shell/permissions.h"

namespace auro::config {

// Windows main, notice and overlay (exact labels), local pages only; the core
// defaults, four window permissions beyond them, the updater's defaults and
// process restart. No scopes, no denials.
std::vector<shell::Capability> capabilities();

}  // namespace auro::config
