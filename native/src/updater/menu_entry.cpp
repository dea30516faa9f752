/*
 * Builds the desktop-entry text for an install folder, picks where the entry file goes from the
 * environment, and writes it there only when the present file differs.
 * register_menu_entry(install) resolves the path with menu_entry_path and passes it to the
 * two-argument form. That form renders the text with menu_entry, compares it with the file on
 * disk, and replaces the file when they differ.
 */
#include "updater/menu_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/autostart.h"
#include "util/files.h"

namespace auro::updater {
namespace {

// A string value of a desktop entry: backslashes escaped.
std::string entry_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each backslash is doubled, so one becomes two; every other character passes through
    // unchanged.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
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
  // A relative or empty XDG_DATA_HOME is ignored in favour of HOME; an empty HOME counts as unset.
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
      // A short read or any difference falls through to a rewrite; an identical file leaves the
      // disk untouched.
      if (n == static_cast<ssize_t>(current.size()) && current == *text) return {};
    }
  }
  // The applications folder may not exist yet on a fresh account.
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return fail("cannot create " + entry.parent_path().string() + ": " + ec.message());
  return replace_file(entry, *text, 0644);
}

Status register_menu_entry(const std::filesystem::path& install) {
  auto entry = menu_entry_path();
  if (!entry) return fail(entry.error());
  return register_menu_entry(install, *entry);
}

}  // namespace auro::updater
