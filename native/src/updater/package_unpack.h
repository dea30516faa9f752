// Unpacking of an update package (.tar.gz) into a fresh folder.
//
// The package holds one top folder; what lies inside it becomes the content of
// the target folder. Only regular files and folders are accepted, and the
// whole package is refused (nothing of it is kept) when any entry is anything
// else: a hard or symbolic link, a device, a sparse file, an entry with set-id
// or sticky bits, a path that is absolute, climbs with "..", is not UTF-8 or
// lies outside the top folder, an entry that repeats a path, or more data than
// the limits allow. Files are written with at most rwxr-xr-x, never through a
// link, and flushed to disk together with every folder before success.
#pragma once

#include <cstdint>
#include <filesystem>

#include "updater/install_folder.h"
#include "util/result.h"

namespace auro::updater {

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // all file data together
  std::uint64_t max_entries = 100000;
  // Names below the top folder; deeper entries are refused before any of
  // them is made, so that neither memory nor the later removal grows with a
  // path's depth.
  std::size_t max_depth = kMaxDepth;
};

// `target` must not exist; it is created (rwx for the owner only until the
// caller renames it into place). On failure `target` may hold part of the
// package: the caller removes it. Blocking; any thread.
Status unpack_package(const std::filesystem::path& archive, const std::filesystem::path& target,
                      const UnpackLimits& limits = {});

}  // namespace auro::updater
