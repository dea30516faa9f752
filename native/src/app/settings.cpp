/*
 * Stores the settings object as indented JSON and reads it back, replacing the file through a
 * temporary sibling and a rename, so a reader of the path sees either the old content or the whole
 * new one. Settings guards its value with one mutex, serializes file writes with another, and
 * caches whether error reports are allowed.
 */
#include "app/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace auro {

std::string settings_text(const nlohmann::json& settings) {
  // Indent of two spaces, non-ASCII kept as is, and invalid UTF-8 in strings replaced instead of
  // throwing.
  return settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json load_settings(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing, unreadable, unparsable or non-object file all give an empty object; parse with
  // exceptions off yields a discarded value instead of throwing.
  if (!in) return nlohmann::json::object();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return nlohmann::json::object();
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::json::object();
  return value;
}

Status replace_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  // For settings.json the temporary is settings.json.tmp in the same folder, so the rename stays
  // on one file system.
  temp += ".tmp";
  // O_TRUNC discards any temporary left behind by an earlier failed write.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  };
  // write may store fewer bytes than asked, so the loop advances past what was written and retries
  // after EINTR.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data reaches the disk before the rename makes the name point at it.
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

Settings::Settings(nlohmann::json initial)
    : value_(initial.is_object() ? std::move(initial) : nlohmann::json::object()) {
  refresh_locked();
}

nlohmann::json Settings::copy() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void Settings::refresh_locked() {
  // A missing or non-boolean send-errors member counts as allowed.
  bool allowed = true;
  if (value_.is_object()) {
    auto it = value_.find(keys::kSendErrors);
    if (it != value_.end() && it->is_boolean()) allowed = it->get<bool>();
  }
  reports_allowed_.store(allowed);
}

Status Settings::write_to(const std::filesystem::path& path) {
  std::lock_guard file_lock(file_mutex_);
  // file_mutex_ keeps two writers from sharing the temporary; copy() holds the value lock only
  // while copying, not during the disk write.
  std::string text = settings_text(copy());
  return replace_file(path, text);
}

}  // namespace auro
