// Whole-file reads, and whole-file writes that survive a crash or a power
// loss half-way.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace auro {

// The whole content of the file at `path`; nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes `text` to `path` so that readers see the old file or the new one,
// never a part: a temporary file beside it, flushed, then renamed over it.
// Creates missing parent folders. On failure the old file stays as it was.
// `mode` applies to a newly made file (the settings are the user's alone).
Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600);

}  // namespace auro
