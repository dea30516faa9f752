/*
 * Builds the tray with its three items and routes tray clicks, the tray host's presence and the
 * two hotkeys to the window and edit-mode actions.
 */
#include "app/tray.h"

#include "app/windows.h"

namespace auro {

shell::TrayOptions tray_options(const config::Icon& icon) {
  shell::TrayOptions o;
  o.id = kTrayId;
  o.tooltip = "Auro";
  // The first string of each pair is the id on_tray_menu matches; the second is the label shown in
  // the menu.
  o.menu = {{"show", "Открыть Auro"}, {"captions", "Скрыть или показать субтитры"}, {"quit", "Выйти"}};
  o.icon_width = icon.width;
  o.icon_height = icon.height;
  o.icon_rgba = icon.rgba;
  return o;
}

Status make_tray(App& app) {
  return app.shell.create_tray(tray_options(app.shell.context().default_window_icon));
}

void register_hotkeys(App& app) {
  (void)app.shell.register_shortcut(kEditHotkey);
  (void)app.shell.register_shortcut(kOverlayHotkey);
}

void toggle_overlay_visible(App& app) {
  // With no overlay window the toggle asks to show it; an unreadable visibility also counts as
  // hidden, so the press shows it.
  bool show = true;
  if (shell::Window* overlay = app.shell.window(kOverlayLabel)) {
    const auto visible = overlay->is_visible();
    show = !visible || !*visible;
  }
  set_overlay_visible(app, show);
}

void on_tray_menu(App& app, std::string_view item_id) {
  if (item_id == "show") {
    show_main(app);
  } else if (item_id == "captions") {
    toggle_overlay_visible(app);
  } else if (item_id == "quit") {
    quit(app);
  }
}

void on_tray_icon(App& app, shell::TrayIconEvent event) {
  if (event == shell::TrayIconEvent::LeftClick) show_main(app);
}

// Sends the host's presence to the pages as a tray-host event carrying a boolean.
void on_tray_host(App& app, bool present) { static_cast<EventSink&>(app.shell).emit("tray-host", present); }

void on_shortcut(App& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
  // Only the press acts, so a release does not toggle a second time.
  if (state != shell::ShortcutState::Pressed) return;
  // The id is compared first and full equality confirms it; any other shortcut is ignored.
  if (shortcut.id() == kEditHotkey.id() && shortcut == kEditHotkey) {
    // Flips edit mode from the current value of the atomic flag.
    apply_edit_mode(app, !app.auro().edit.load());
  } else if (shortcut.id() == kOverlayHotkey.id() && shortcut == kOverlayHotkey) {
    toggle_overlay_visible(app);
  }
}

}  // namespace auro
