// The folder an installed Auro runs from, and its replacement by a new one.
//
// An install folder holds the executable kExecutableName and the marker file
// kMarkerName beside it (both come with every package); a program started
// from anywhere else, such as its build tree, has no install folder and
// cannot be updated. Everything an update makes lives beside the install
// folder, under names starting with "." + the folder's name, so that a rename
// never crosses a file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace auro::updater {

inline constexpr std::string_view kExecutableName = "jvw-auro";
inline constexpr std::string_view kMarkerName = "install-folder.txt";

// The folder of `executable` when it is an install folder; nothing otherwise.
std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);

// A fresh, unused path beside `install` for one step of an update: `kind` is
// "download", "update" or "old". Only the name is made, no file.
Result<std::filesystem::path> sibling_path(const std::filesystem::path& install,
                                           std::string_view kind);

// Fails unless `folder` is a complete install: the marker and an executable
// regular file kExecutableName.
Status check_install(const std::filesystem::path& folder);

// Puts the complete folder `fresh` in the place of `install`, so that at every
// moment the path `install` names either the whole old or the whole new
// folder (an atomic exchange of the two; where the file system cannot
// exchange, the old folder is first renamed away and renamed back when the
// new one cannot follow). The old folder is left beside `install` for
// remove_leftovers. Blocking; any thread.
Status swap_in(const std::filesystem::path& install, const std::filesystem::path& fresh);

// Deletes what earlier updates left beside `install`: replaced folders,
// unfinished unpacks and downloads. Called at start, before any update runs.
// Errors are ignored: a leftover that stays is tried again next time.
void remove_leftovers(const std::filesystem::path& install);

}  // namespace auro::updater
