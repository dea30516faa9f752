// Starting with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/net.jvw.auro.desktop) that runs the executable
// with --hidden, so a start at sign-in shows the tray and the overlay only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace auro {

inline constexpr std::string_view kHiddenSwitch = "--hidden";

struct AutostartPaths {
  std::filesystem::path entry;       // the .desktop file to write or delete
  std::filesystem::path executable;  // what Exec= runs
  // A development build run from its build tree is not turned on by itself
  // at its first start: a build folder that moves or is deleted would leave
  // a dead login entry behind. The user's own switch still writes one.
  std::filesystem::path build_tree;
};

// The real locations: XDG_CONFIG_HOME (or ~/.config), /proc/self/exe and the
// folder this binary was built in.
Result<AutostartPaths> autostart_paths();

// One argument quoted for an Exec= line, string escapes included: always in
// double quotes, with `"`, `` ` ``, `$` and `\` escaped, `%` doubled. Fails for
// characters a desktop entry cannot carry in an argument (control characters).
Result<std::string> quote_exec_arg(std::string_view arg);

// The whole entry file for `executable`.
Result<std::string> autostart_entry(const std::filesystem::path& executable);

// Writes (on) or deletes (off) the entry. Deleting a missing entry succeeds.
// Errors are the system's text followed by " (os error N)".
Status set_run_value(bool on, const AutostartPaths& paths);
Status set_run_value(bool on);

// The automatic turn-on of a first start: writes the entry, except for a
// copy run from its build tree, which succeeds without writing.
Status set_run_value_at_first_start(const AutostartPaths& paths);
Status set_run_value_at_first_start();

// Whether the session starts the program at sign-in: the entry exists and
// is readable, and neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false"
// (how desktops' own autostart settings turn an entry off) is in it.
bool autostart_in_force(const AutostartPaths& paths);
// Nothing when the entry's place is unknown (no HOME).
std::optional<bool> autostart_in_force();

// True when any argument of this process, its path included, is exactly
// "--hidden". Reads the command line anew on every call.
bool is_started_hidden();
bool is_started_hidden(const std::vector<std::string>& args);

}  // namespace auro
