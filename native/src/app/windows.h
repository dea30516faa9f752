// The main and overlay windows: how they are made, where the overlay goes,
// its edit mode and visibility, and what window events do. Everything here
// runs on the main thread; window operations are fire-and-forget (a failure
// is ignored and the next step runs) unless a contract says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "shell/shell.h"

namespace auro {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kOverlayLabel = "overlay";

// Attributes of the two windows; `hidden`: the process was started with
// --hidden, so the main window is created but not shown.
shell::WindowOptions main_window_options(bool hidden, const std::optional<std::string>& browser_args);
shell::WindowOptions overlay_window_options(const std::optional<std::string>& browser_args);

// Where the overlay goes, in physical pixels: inner size and outer position.
struct OverlayPlacement {
  shell::PhysicalSize size;
  shell::PhysicalPosition position;
  bool operator==(const OverlayPlacement&) const = default;
};

// Saturating casts that cut toward zero; not-a-number gives 0.
std::uint32_t to_u32_saturated(double value);
std::int32_t to_i32_saturated(double value);

// From a stored overlay_rect of any JSON type: each of x, y, w, h that is a
// number counts, anything else (the member, or the whole value) is 0.
OverlayPlacement placement_from_rect(const nlohmann::json& rect);
// The middle 56 % of the monitor's width, from 70 % to 90 % of its height.
OverlayPlacement default_placement(const shell::Monitor& monitor);

// Size first, then position; both failures ignored.
void apply_placement(shell::Window& window, const OverlayPlacement& placement);
// On the primary monitor; nothing when it cannot be found.
void place_overlay_default(App& app, shell::Window& overlay);

// Shows, un-minimises and focuses the main window; nothing when it is gone.
// Pages given up after their web process kept ending are loaded again.
void show_main(App& app);

// After a hidden start the tray icon is the user's only way to the program.
// When no tray host shows it, and none has appeared after kTrayHostGrace
// (desktops start their panel and the session's programs side by side), the
// main window is shown minimised, so that the task bar or dock holds it.
inline constexpr std::chrono::seconds kTrayHostGrace{3};
void keep_hidden_start_reachable(App& app);

// Edit mode on: the overlay takes clicks, is shown and focused. Off: it is
// click-through again and the settings are written. Emits `edit`.
void apply_edit_mode(App& app, bool on);
// Shows or hides the overlay, stores overlay_visible, writes the settings,
// emits `overlay-visible`.
void set_overlay_visible(App& app, bool visible);
// The overlay back to the default place (moves update overlay_rect in memory).
void reset_overlay(App& app);

// The handler of every window's events. Overlay moves and resizes keep
// overlay_rect in memory; closing the main window hides it to the tray, or,
// when no tray host would show the icon, quits as the tray's quit does. A
// page whose web process ended is logged and loaded again, the overlay first
// and the others once it has loaded (PageRecovery says when to stop).
// Returns true when the close must be prevented.
bool on_window_event(App& app, shell::Window& window, const shell::WindowEvent& event);

}  // namespace auro
