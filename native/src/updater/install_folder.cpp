#include "updater/install_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace auro::updater {
namespace {

std::string prefix_of(const std::filesystem::path& install) {
  return "." + install.filename().string() + ".";
}

bool flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable) {
  if (executable.filename() != kExecutableName) return std::nullopt;
  const std::filesystem::path folder = executable.parent_path();
  struct stat st {};
  if (::lstat((folder / kMarkerName).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return folder;
}

Result<std::filesystem::path> sibling_path(const std::filesystem::path& install,
                                           std::string_view kind) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix_of(install) + std::string(kind) + "-";
    for (int i = 0; i < 8; ++i) name += kLetters[pick(random)];
    std::filesystem::path path = install.parent_path() / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
  return fail("cannot find a free name beside " + install.string());
}

Status check_install(const std::filesystem::path& folder) {
  struct stat st {};
  const auto exe = folder / kExecutableName;
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the update package has no program " + std::string(kExecutableName));
  }
  if (::lstat((folder / kMarkerName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("the update package has no " + std::string(kMarkerName));
  }
  return {};
}

Status swap_in(const std::filesystem::path& install, const std::filesystem::path& fresh) {
  const std::filesystem::path parent = install.parent_path();
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) == 0) {
    // `fresh` now names the old folder; give it the name that marks it for removal.
    if (auto old = sibling_path(install, "old")) ::rename(fresh.c_str(), old->c_str());
    flush_folder(parent);
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return fail(os_error("cannot put the new version in place", errno));
  }
  auto old = sibling_path(install, "old");
  if (!old) return fail(old.error());
  if (::rename(install.c_str(), old->c_str()) != 0) {
    return fail(os_error("cannot move the old version aside", errno));
  }
  if (::rename(fresh.c_str(), install.c_str()) != 0) {
    const int err = errno;
    ::rename(old->c_str(), install.c_str());
    flush_folder(parent);
    return fail(os_error("cannot put the new version in place", err));
  }
  flush_folder(parent);
  return {};
}

void remove_leftovers(const std::filesystem::path& install) {
  const std::string prefix = prefix_of(install);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(install.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view kind = std::string_view(name).substr(prefix.size());
    if (kind.starts_with("old-") || kind.starts_with("update-") || kind.starts_with("download-")) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace auro::updater
