// Makes one model folder of the catalogue complete: downloads the model's
// .tar.bz2 archive, unpacks its expected files into "F.unpacking" and renames
// that folder to F, so a half-unpacked model is never seen under F.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>

#include "models/download_progress.h"
#include "models/part_download.h"
#include "util/http.h"
#include "util/result.h"

namespace auro {

// When every name of `expected` is present in models_dir/folder, answers at
// once without a request, an event or a change on disk (an empty list counts
// as complete). Otherwise removes "folder.unpacking" and "folder.tar.bz2" left
// by an earlier call, fetches base_url/folder.tar.bz2 over "folder.tar.part"
// to "folder.tar.bz2", sends {"unpack", 0, 0, ""} to `progress`, unpacks the
// expected names and "LICENSE" into a fresh "folder.unpacking", flushes it to
// disk, replaces models_dir/folder with it and deletes the archive. Whether
// every expected file came out is not checked: callers use their readiness
// test.
//
// `stall_time` is that of download_to_part_file.
//
// One fetch per model folder runs at a time in the process: a second call for
// the same folder waits for the first and then finds the folder complete.
// A call that fails after the download removes the archive and the unpacking
// folder before it answers; the part file of a failed download stays (the
// next download empties it). Leftovers that an earlier process left behind
// are removed before the download. Blocking; call on a background thread.
Status fetch_archive(HttpClient& client, const std::filesystem::path& models_dir,
                     std::string_view base_url, std::string_view folder,
                     std::span<const std::string_view> expected,
                     const ProgressCallback& progress,
                     std::chrono::milliseconds stall_time = kDefaultStallTime);

}  // namespace auro
