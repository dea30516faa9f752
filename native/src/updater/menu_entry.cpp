#include "updater/menu_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/autostart.h"

namespace auro::updater {
namespace {

// A string value of a desktop entry: backslashes escaped.
std::string entry_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Status write_whole(const std::filesystem::path& path, std::string_view text) {
  const auto fail_errno = [&](std::string_view what) {
    return fail("cannot " + std::string(what) + " " + path.string() + ": " + std::strerror(errno));
  };
  auto tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail_errno("write");
  bool ok = true;
  for (std::string_view rest = text; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
    } else {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return fail_errno("write");
  }
  return {};
}

}  // namespace

Result<std::string> menu_entry(const std::filesystem::path& install) {
  auto exec = quote_exec_arg((install / "jvw-auro").string());
  if (!exec) return fail(exec.error());
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Auro\n"
      "Comment=Live captions for voice chat\n";
  entry += "Exec=" + *exec + "\n";
  entry += "Icon=" + entry_string((install / kIconPath).string()) + "\n";
  entry +=
      "Terminal=false\n"
      "Categories=AudioVideo;Audio;Accessibility;\n"
      "StartupNotify=false\n";
  return entry;
}

Result<std::filesystem::path> menu_entry_path() {
  std::filesystem::path data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    data = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail("HOME is not set");
  }
  return data / "applications" / "net.jvw.auro.desktop";
}

Status register_menu_entry(const std::filesystem::path& install,
                           const std::filesystem::path& entry) {
  auto text = menu_entry(install);
  if (!text) return fail(text.error());
  std::error_code ec;
  if (std::filesystem::is_regular_file(entry, ec)) {
    std::string current(static_cast<std::size_t>(std::filesystem::file_size(entry, ec)), '\0');
    const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t n = ::read(fd, current.data(), current.size());
      ::close(fd);
      if (n == static_cast<ssize_t>(current.size()) && current == *text) return {};
    }
  }
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return fail("cannot create " + entry.parent_path().string() + ": " + ec.message());
  return write_whole(entry, *text);
}

Status register_menu_entry(const std::filesystem::path& install) {
  auto entry = menu_entry_path();
  if (!entry) return fail(entry.error());
  return register_menu_entry(install, *entry);
}

}  // namespace auro::updater
