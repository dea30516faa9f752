// Replaces the running process with a fresh start of its own executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace auro::shell {

// The running executable's path; after an update swapped the file, the path
// of the new file (the kernel's " (deleted)" mark is dropped).
Result<std::filesystem::path> current_executable();

// execv of current_executable() with `args` (program name first). Returns
// only when the exec failed, with the reason.
Status exec_self(const std::vector<std::string>& args);

}  // namespace auro::shell
