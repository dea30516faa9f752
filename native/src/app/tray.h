// The tray icon with its menu, and the two global hotkeys. Handlers run on
// the main thread, one event at a time.
#pragma once

#include <string_view>

#include "app/app.h"
#include "shell/shell.h"
#include "shell/shortcut.h"

namespace auro {

inline constexpr const char* kTrayId = "main";

// Ctrl+Backquote: edit mode on or off. Ctrl+Alt+J: overlay shown or hidden.
inline constexpr shell::Shortcut kEditHotkey{shell::modifier::kControl, shell::key::kBackquote};
inline constexpr shell::Shortcut kOverlayHotkey{shell::modifier::kControl | shell::modifier::kAlt,
                                                shell::key::kKeyJ};

// The icon "main" with the tooltip "Auro", the default window icon and the
// three menu items; the shell's error when it cannot be made.
shell::TrayOptions tray_options(const config::Icon& icon);
Status make_tray(App& app);

// Registers both hotkeys, edit first; a hotkey that another program holds is
// skipped and simply never fires.
void register_hotkeys(App& app);

void on_tray_menu(App& app, std::string_view item_id);
void on_tray_icon(App& app, shell::TrayIconEvent event);
// A tray host came or went, and with it what closing the main window does
// (windows.h): the pages hear `tray-host` with the new answer.
void on_tray_host(App& app, bool present);
// Acts on a press only; other keys and releases do nothing.
void on_shortcut(App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

// Shows the overlay when it is hidden (or its state cannot be read, or it is
// gone), hides it otherwise, through set_overlay_visible.
void toggle_overlay_visible(App& app);

}  // namespace auro
