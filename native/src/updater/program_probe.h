// The trial run of an unpacked package's program: the last check before the
// package may replace the running version.
#pragma once

#include <chrono>
#include <filesystem>

#include "config/app_config.h"
#include "util/result.h"

namespace auro::updater {

// Fails unless `folder`'s program, run as `jvw-auro --version` within
// `limit`, ends with success and prints `version` alone: a package built for
// another system, or one that cannot start, is never put in place.
Status check_program_runs(const std::filesystem::path& folder, const config::SemVer& version,
                          std::chrono::milliseconds limit);

}  // namespace auro::updater
