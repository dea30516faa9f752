#include "app/startup.h"

#include "app/app_dirs.h"
#include "app/browser_args.h"
#include "app/commands.h"
#include "app/install_id.h"
#include "app/topmost.h"
#include "app/tray.h"
#include "app/windows.h"
#include "report/log.h"
#include "settings/settings.h"

namespace auro {
namespace {

using nlohmann::json;

bool has_text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

}  // namespace

void connect_app(App& app) {
  app.shell.on_window_event(
      [&app](shell::Window& window, const shell::WindowEvent& event) { return on_window_event(app, window, event); });
  app.shell.on_tray_menu([&app](std::string_view id) { on_tray_menu(app, id); });
  app.shell.on_tray_icon([&app](shell::TrayIconEvent event) { on_tray_icon(app, event); });
  app.shell.on_tray_host([&app](bool present) { on_tray_host(app, present); });
  app.shell.on_shortcut([&app](const shell::Shortcut& shortcut, shell::ShortcutState state) {
    on_shortcut(app, shortcut, state);
  });
  register_commands(app.shell.commands(), app);
}

Status setup(App& app) {
  const auto& config = app.shell.context().config;

  // 1. Settings.
  auto settings_folder = settings_dir(app.env.getenv, config.identifier);
  if (!settings_folder) return fail(settings_folder.error());
  const auto settings_path = *settings_folder / "settings.json";
  SettingsFile settings_file = read_settings(settings_path);
  json settings = std::move(settings_file.value);

  // 2-3. Models folder (made by the downloads) and the log.
  auto data_folder = data_dir(app.env.getenv, config.identifier);
  if (!data_folder) return fail(data_folder.error());
  const auto models_dir = *data_folder / "models";
  init_log(*data_folder / "logs");

  // An unusable file is moved aside before step 4 writes a new one over it.
  if (!settings_file.problem.empty()) {
    const std::string what = "settings: " + settings_path.string() + " " + settings_file.problem;
    if (auto kept = keep_bad_settings(settings_path)) {
      log_line(what + "; kept as " + kept->string() + ", starting with empty settings");
    } else {
      log_line(what + "; could not keep it aside: " + kept.error());
    }
  }

  // 4. Installation id, written at once; a failed write is repeated by the
  // next settings write.
  if (!has_text_member(settings, keys::kInstallId)) {
    settings[keys::kInstallId] = make_install_id();
    (void)replace_file(settings_path, settings_text(settings));
  }
  const std::string install_id = settings[keys::kInstallId].get<std::string>();

  // 5. Error reports. Whether they are allowed is asked of Auro once it
  // exists; until then the settings just read decide.
  const std::string version = app.shell.context().package.version.text();
  const bool allowed_at_start = [&] {
    const auto it = settings.find(keys::kSendErrors);
    return it == settings.end() || !it->is_boolean() || it->get<bool>();
  }();
  if (app.services.init_reports) {
    app.services.init_reports(ReportSetup{install_id, version, app.env.os_name(), [&app, allowed_at_start] {
                                            const Auro* auro = app.state();
                                            return auro ? auro->settings.reports_allowed() : allowed_at_start;
                                          }});
  }

  // 6. The start line.
  log_line("start: Auro " + version + " on " + app.env.os_name() + ", hidden " +
           (app.env.started_hidden() ? "true" : "false"));

  // 7. The shared state.
  const bool autostart_missing = !settings.contains(keys::kAutostart);
  const bool overlay_hidden = [&] {
    const auto it = settings.find(keys::kOverlayVisible);
    return it != settings.end() && it->is_boolean() && !it->get<bool>();
  }();
  std::optional<json> overlay_rect;
  if (const auto it = settings.find(keys::kOverlayRect); it != settings.end()) overlay_rect = *it;
  app.adopt(std::make_unique<Auro>(settings_path, models_dir, std::move(settings)));

  // 8. Autostart on at first start; the setting stays absent.
  if (autostart_missing) (void)app.env.set_run_value_at_first_start();

  // 9-10. The main window.
  const auto args = browser_args(app.env.getenv(kCdpPortVariable));
  if (auto main = app.shell.create_window(main_window_options(app.env.started_hidden(), args)); !main) {
    return fail(main.error());
  }

  // 11. The tray.
  if (auto tray = make_tray(app); !tray) return tray;
  if (app.env.started_hidden()) keep_hidden_start_reachable(app);

  // 12-13. The overlay, where it was or by the default rule.
  auto overlay = app.shell.create_window(overlay_window_options(args));
  if (!overlay) return fail(overlay.error());
  if (overlay_rect) {
    apply_placement(**overlay, placement_from_rect(*overlay_rect));
  } else {
    place_overlay_default(app, **overlay);
  }

  // 14. Clicks pass through to the game below.
  if (auto s = (*overlay)->set_ignore_cursor_events(true); !s) return s;

  // 15. Kept on top unless the user is editing it.
  keep_topmost(app, kOverlayLabel, overlay_editing);

  // 16. Shown unless the user hid it.
  if (!overlay_hidden) {
    if (auto s = (*overlay)->show(); !s) return s;
  }

  // 17-18. Hotkeys and the speech engine.
  register_hotkeys(app);
  if (app.services.start_engine) app.services.start_engine(app);
  return {};
}

}  // namespace auro
