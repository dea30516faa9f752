#include "models/fetch_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "models/archive_unpack.h"
#include "models/catalog.h"
#include "models/part_download.h"

namespace auro {
namespace {

// The speech job and the engine's own tagger download can both set out to
// fetch the same folder; one mutex per folder path keeps them apart. Entries
// are never removed: there are only a handful of model folders.
std::shared_ptr<std::mutex> folder_lock(const std::filesystem::path& folder) {
  static std::mutex registry_mutex;
  static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> registry;
  const std::lock_guard lock(registry_mutex);
  auto& slot = registry[folder.lexically_normal()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::string fs_error(std::string_view what, const std::filesystem::path& path,
                     const std::error_code& ec) {
  return std::string(what) + " " + path.string() + ": " + ec.message();
}

Status sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fs_error("open", folder, std::error_code(errno, std::generic_category())));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(fs_error("write", folder, std::error_code(err, std::generic_category())));
  return {};
}

// Unpacks the downloaded archive into a fresh `unpacking` folder and renames
// that over `final_dir`.
Status unpack_into_place(const std::filesystem::path& archive,
                         const std::filesystem::path& unpacking,
                         const std::filesystem::path& final_dir,
                         const std::filesystem::path& models_dir,
                         std::span<const std::string_view> expected) {
  std::error_code ec;
  std::filesystem::create_directories(unpacking, ec);
  if (ec) return fail(fs_error("create", unpacking, ec));

  if (auto ok = unpack_archive(archive, unpacking, expected); !ok) return ok;

  std::filesystem::remove_all(final_dir, ec);  // a failure shows in the rename
  ec.clear();
  std::filesystem::rename(unpacking, final_dir, ec);
  if (ec) return fail(fs_error("rename", unpacking, ec));
  // The rename itself lives in the models folder's entries.
  return sync_folder(models_dir);
}

}  // namespace

Status fetch_archive(HttpClient& client, const std::filesystem::path& models_dir,
                     std::string_view base_url, std::string_view folder,
                     std::span<const std::string_view> expected,
                     const ProgressCallback& progress, std::chrono::milliseconds stall_time) {
  const std::string name(folder);
  const auto final_dir = models_dir / name;
  const auto mutex = folder_lock(final_dir);
  const std::lock_guard lock(*mutex);

  if (model_folder_complete(models_dir, ModelFolder{folder, expected})) return {};

  const auto archive = models_dir / (name + ".tar.bz2");
  const auto unpacking = models_dir / (name + ".unpacking");
  // Leftovers of an earlier run go first: when that run failed on a full
  // disk, the new download needs the room they take up.
  std::error_code ec;
  std::filesystem::remove_all(unpacking, ec);
  std::filesystem::remove(archive, ec);

  const auto url = join_url(base_url, name + ".tar.bz2");
  if (auto ok = download_to_part_file(client, url, archive, PartDownload{&progress, {}, stall_time});
      !ok)
    return ok;

  if (progress) {
    try {
      progress(DownloadProgress{"unpack", 0, 0, ""});
    } catch (...) {
      // Nothing that happens inside a progress callback reaches the download.
    }
  }

  const auto result = unpack_into_place(archive, unpacking, final_dir, models_dir, expected);
  // Neither the archive nor a half-filled unpacking folder is kept, failed or
  // not: on a full disk they would keep it full until the user retries (the
  // log and the settings could not be written meanwhile), and the next call
  // downloads the archive afresh anyway.
  std::filesystem::remove_all(unpacking, ec);
  std::filesystem::remove(archive, ec);
  return result;
}

}  // namespace auro
