// The application-menu entry of an installed Auro: an XDG desktop entry
// $XDG_DATA_HOME/applications/net.jvw.auro.desktop (XDG_DATA_HOME defaults to
// ~/.local/share) that starts the install folder's executable, with the
// folder's icon. A start from the menu while Auro runs shows its main window
// through the single-instance hand-over.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace auro::updater {

// Where the installed icon lies inside the install folder.
inline constexpr std::string_view kIconPath = "share/icons/hicolor/128x128/apps/net.jvw.auro.png";

// The entry's text for the install folder `install`. Fails for a path that an
// entry cannot carry (control characters).
Result<std::string> menu_entry(const std::filesystem::path& install);

// The entry file's path: XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share, then applications/net.jvw.auro.desktop.
Result<std::filesystem::path> menu_entry_path();

// Writes the entry for `install` at `entry` unless the file already holds
// exactly that text (temporary file, flush, rename). Called at every start of
// an installed Auro, so a moved install folder is followed.
Status register_menu_entry(const std::filesystem::path& install,
                           const std::filesystem::path& entry);
// The same at menu_entry_path().
Status register_menu_entry(const std::filesystem::path& install);

}  // namespace auro::updater
