/*
 * Manages an XDG autostart desktop entry for this program. autostart_paths finds the entry's place
 * from XDG_CONFIG_HOME or HOME, the running executable from /proc/self/exe, and the build tree.
 * autostart_entry uses quote_exec_arg to build the file text, and set_run_value writes it through
 * a temporary file and a rename, or deletes it. autostart_in_force reads the entry back, and
 * is_started_hidden looks for the hidden switch on the command line. Each overload without paths
 * resolves them first and then forwards.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/os_error.h"

#ifndef AURO_BUILD_TREE
// An empty build tree makes is_inside false, so the first-start overload writes the entry.
#define AURO_BUILD_TREE ""
#endif

namespace auro {
namespace {

// Compares path components lexically, without resolving links. A folder written with a trailing
// slash ends in an empty component, which is allowed to be left unmatched. For example, folder
// "/src/build/" against "/src/build/auro": the components differ at "" versus "auro", that "" is
// the folder's last component, and the result is true.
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
  // A relative XDG_CONFIG_HOME is ignored, and the code falls back to HOME.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return fail("HOME is not set");
  }
  std::error_code ec;
  // The link target is the path that Exec= will run.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return AutostartPaths{config / "autostart" / "net.jvw.auro.desktop", exe, AURO_BUILD_TREE};
}

Result<std::string> quote_exec_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // A control character fails the whole entry; it is not dropped.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return fail("the executable path holds a control character");
    }
    switch (c) {
      // Quoting rule, then the string-value rule doubles every backslash.
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      // One backslash in the path is written as four in the file.
      case '\\': out += "\\\\\\\\"; break;
      // A single % would begin a field code in Exec=.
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
  // Exec= holds the quoted executable followed by kHiddenSwitch.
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
    // A missing entry counts as already off.
    if (::unlink(paths.entry.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
  }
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
    // When the stream sets no errno, the error falls back to EIO.
    if (!out) return fail(os_error_text(errno ? errno : EIO));
    out << *entry;
    out.flush();
    if (!out) {
      int err = errno ? errno : EIO;
      std::filesystem::remove(tmp, ec);
      return fail(os_error_text(err));
    }
  }
  // The rename replaces any existing entry in one step.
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

Status set_run_value_at_first_start(const AutostartPaths& paths) {
  // A copy run from its build tree succeeds here without writing anything.
  if (is_inside(paths.executable, paths.build_tree)) return {};
  return set_run_value(true, paths);
}

Status set_run_value_at_first_start() {
  auto paths = autostart_paths();
  if (!paths) return fail(paths.error());
  return set_run_value_at_first_start(*paths);
}

bool autostart_in_force(const AutostartPaths& paths) {
  std::ifstream in(paths.entry, std::ios::binary);
  if (!in) return false;
  // Stripping "\r" as well lets entries with CRLF line ends match.
  const auto trim = [](std::string_view t) {
    const auto first = t.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return std::string_view{};
    return t.substr(first, t.find_last_not_of(" \t\r") - first + 1);
  };
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = trim(line);
    if (l.starts_with('[')) {
      // Only keys inside [Desktop Entry] count; keys in any other group are skipped.
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    const auto eq = l.find('=');
    if (!in_main_group || eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string_view value = trim(l.substr(eq + 1));
    // Values are compared exactly, so "Hidden=True" does not turn the entry off.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // A folder in the entry's place reads as nothing at all.
  return !in.bad() && std::filesystem::is_regular_file(paths.entry);
}

std::optional<bool> autostart_in_force() {
  auto paths = autostart_paths();
  if (!paths) return std::nullopt;
  return autostart_in_force(*paths);
}

bool is_started_hidden(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kHiddenSwitch) return true;
  }
  return false;
}

bool is_started_hidden() {
  // The file holds the arguments separated by NUL bytes, starting with argv[0].
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return is_started_hidden(args);
}

}  // namespace auro
