// The update notice: a small window in the bottom-right corner of the primary
// monitor's work area that offers a newer version, opened at the main page's
// request and closed at the notice page's. The core keeps no state of its own
// for it: the window, found by its label, is the state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "shell/shell.h"
#include "util/result.h"

namespace auro {

inline constexpr const char* kNoticeLabel = "notice";

// Top-left corner in logical pixels, 16 logical pixels in from the right and
// bottom edges of the monitor's work area (which is in physical pixels).
shell::LogicalPosition notice_position(const shell::Monitor& monitor);

// The notice window's attributes: transparent, frameless, on top, no taskbar
// button, fixed 360 × 132, shown without taking the focus; no position leaves
// the place to the toolkit.
shell::WindowOptions notice_window_options(std::string_view version,
                                           std::optional<shell::LogicalPosition> position,
                                           const std::optional<std::string>& browser_args);

// Main thread. Puts the version into the tray's tooltip (a failure is
// ignored); unless the notice is open already, opens it at the work area's
// corner and starts its keeper. Fails with the window's creation error.
Status open_update_notice(App& app, const std::string& version);

// Any thread but the main one (it waits for the main thread): writes the log
// line "update available: <version>", then runs open_update_notice there.
Status update_available(const AppRef& app, const std::string& version);

// Main thread. Asks an open notice to close; a failure is ignored.
void close_update_notice(App& app);

}  // namespace auro
