// The folder an installed Auro runs from, and its replacement by a new one.
//
// An install folder holds the executable kExecutableName and the marker file
// kMarkerName beside it (both come with every package); a program started
// from anywhere else, such as its build tree, has no install folder and
// cannot be updated. The marker names the version of the package and every
// file and folder the package put there; an update replaces the whole
// folder, so it is refused for a folder that holds anything else (a folder
// such as ~/.local that a prefix install once shared with the user's own
// files). Everything an update makes lives beside the install folder, under
// names starting with "." + the folder's name, so that a rename never
// crosses a file system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "util/result.h"

namespace auro::updater {

inline constexpr std::string_view kExecutableName = "jvw-auro";
inline constexpr std::string_view kMarkerName = "install-folder.txt";
// Deepest path a package may hold, in names below its top folder; a real
// package needs a handful.
inline constexpr std::size_t kMaxDepth = 32;

// What the marker says. Its lines: "# " comments, "version V" once, and one
// "entry P" per file or folder of the package, P relative to the install
// folder, a folder's with a trailing "/"; the marker itself is never listed.
struct InstallMarker {
  config::SemVer version;
  std::set<std::string> entries;
};

// Reads the marker of `folder`; fails for a missing or unreadable one, and
// for the old markers that list nothing.
Result<InstallMarker> read_marker(const std::filesystem::path& folder);

// The folder of `executable` when it is an install folder; nothing otherwise.
std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);

// Fails, naming the first stranger, unless everything in `folder` is listed by
// its marker: only then may an update replace or delete it.
Status check_own_folder(const std::filesystem::path& folder);

// Fails unless this user may replace `install`: change the folder it lies in
// and the folder itself (an install made by root, a read-only file system).
Status check_rights(const std::filesystem::path& install);

// A fresh, unused path beside `install` for one step of an update: `kind` is
// "download", "update" or "old". Only the name is made, no file.
Result<std::filesystem::path> sibling_path(const std::filesystem::path& install,
                                           std::string_view kind);

// Fails unless `folder` (an unpacked package) is a complete install of
// `version`: its marker names that version and exactly what the folder holds,
// and the executable kExecutableName is a regular file.
Status check_install(const std::filesystem::path& folder, const config::SemVer& version);

// renameat2 with RENAME_EXCHANGE, replaceable so that a test can stand for a
// file system that cannot exchange.
using ExchangeFn = std::function<int(const char* a, const char* b)>;
int exchange_paths(const char* a, const char* b);

// Fails where the file system of `install` cannot exchange two folders in
// one step, tried on two empty folders beside it: an update there is refused
// before anything is downloaded.
Status check_exchange(const std::filesystem::path& install,
                      const ExchangeFn& exchange = exchange_paths);

// check_rights, then check_exchange.
Status check_replaceable(const std::filesystem::path& install);

// Puts the complete folder `fresh` in the place of `install` by an atomic
// exchange of the two, so that at every moment the path `install` names
// either the whole old or the whole new folder. Where the file system cannot
// exchange (NFS, some FUSE file systems) the update is refused: two renames
// would leave no install folder between them. The old folder is left beside
// `install` for remove_leftovers. Blocking; any thread.
Status swap_in(const std::filesystem::path& install, const std::filesystem::path& fresh,
               const ExchangeFn& exchange = exchange_paths);

// Deletes what earlier updates left beside `install`: replaced folders,
// unfinished unpacks and downloads, each only when it is Auro's own (a folder
// must hold nothing but what its marker lists; an unpack cut off before its
// marker came out may hold folders alone, no deeper than a package may be).
// A folder that stays is named in the log with the reason. Called at start,
// after the log is opened and before any update runs. Errors are ignored: a
// leftover that stays is tried again next time.
void remove_leftovers(const std::filesystem::path& install);

}  // namespace auro::updater
