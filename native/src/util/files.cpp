/*
 * Reads whole files into memory, and replaces whole files by writing a temporary file beside the
 * target, syncing it, renaming it over the target, then syncing the folder. Once the temporary
 * file is open, each failure path of replace_file removes it.
 */
#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace auro {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  std::error_code ec;
  // Errors here are ignored; if the folder is still missing, the open below fails and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  // For a/b.json the temporary file is a/b.json.tmp, in the same folder, so the rename stays
  // within one file system.
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(std::strerror(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  };
  // write may store fewer bytes than asked; the loop drops what was written and retries the rest,
  // also after a signal interrupts it.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace auro
