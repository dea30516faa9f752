#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/os_error.h"

#ifndef AURO_BUILD_TREE
#define AURO_BUILD_TREE ""
#endif

namespace auro {
namespace {

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

}  // namespace

Result<AutostartPaths> autostart_paths() {
  std::filesystem::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return fail("HOME is not set");
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return AutostartPaths{config / "autostart" / "net.jvw.auro.desktop", exe, AURO_BUILD_TREE};
}

Result<std::string> quote_exec_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return fail("the executable path holds a control character");
    }
    switch (c) {
      // Quoting rule, then the string-value rule doubles every backslash.
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> autostart_entry(const std::filesystem::path& executable) {
  auto exec = quote_exec_arg(executable.string());
  if (!exec) return fail(exec.error());
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Auro\n"
      "Comment=Live captions for voice chat\n"
      "Exec=" + *exec + " " + std::string(kHiddenSwitch) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

Status set_run_value(bool on, const AutostartPaths& paths) {
  if (!on) {
    if (::unlink(paths.entry.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
  }
  if (is_inside(paths.executable, paths.build_tree)) return {};
  auto entry = autostart_entry(paths.executable);
  if (!entry) return fail(entry.error());
  std::error_code ec;
  std::filesystem::create_directories(paths.entry.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Temporary file and rename, so a session manager never reads half an entry.
  auto tmp = paths.entry;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(os_error_text(errno ? errno : EIO));
    out << *entry;
    out.flush();
    if (!out) {
      int err = errno ? errno : EIO;
      std::filesystem::remove(tmp, ec);
      return fail(os_error_text(err));
    }
  }
  if (::rename(tmp.c_str(), paths.entry.c_str()) != 0) {
    int err = errno;
    std::filesystem::remove(tmp, ec);
    return fail(os_error_text(err));
  }
  return {};
}

Status set_run_value(bool on) {
  auto paths = autostart_paths();
  if (!paths) return fail(paths.error());
  return set_run_value(on, *paths);
}

bool is_started_hidden(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kHiddenSwitch) return true;
  }
  return false;
}

bool is_started_hidden() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return is_started_hidden(args);
}

}  // namespace auro
