// Replaces the running process with a fresh start of its own executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace auro::shell {

// The path the running executable had when the process started (the kernel's
// " (deleted)" mark dropped), so that after an update swapped the file or its
// whole folder, the path names the new executable.
Result<std::filesystem::path> current_executable();

// execv of current_executable() with `args` (program name first) and this
// process's environment, plus the "NAME=value" entries of `extra_env`.
// Returns only when the exec failed, with the reason.
Status exec_self(const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {});

}  // namespace auro::shell
