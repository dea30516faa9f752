/*
 * Assembles the JSON snapshot the pages read from the settings copy, the atomics in Auro, the
 * models folder, the environment and the shell. Each value is first read into a local, then the
 * ordered object is filled, so the keys come out in the order they are set.
 */
#include "app/state_snapshot.h"

#include "models/catalog.h"
#include "settings/settings.h"

namespace auro {

bool autostart_setting(const nlohmann::json& settings) {
  // A string value under the autostart key still gives true; only a boolean false turns it off.
  if (!settings.is_object()) return true;
  const auto it = settings.find(keys::kAutostart);
  return it != settings.end() && it->is_boolean() ? it->get<bool>() : true;
}

nlohmann::ordered_json state_snapshot(App& app) {
  Auro& auro = app.auro();
  const Lang lang = current_lang(auro);
  const nlohmann::json settings = auro.settings.copy();
  // What the session will do at sign-in, which is what the switch shows; the
  // setting only stands in when the entry's place is unknown.
  const std::optional<bool> in_force = app.env.autostart_in_force();
  const bool autostart = in_force ? *in_force : autostart_setting(settings);
  const bool models_ready = speech_models_ready(auro.models_dir, lang);
  const bool downloading = auro.downloading.load();
  const bool engine_ready = auro.engine_ready.load();

  // Both stay null when nothing is listened to or awaited; waiting carries only the display name,
  // not the executable.
  nlohmann::json listening = nullptr;
  nlohmann::json waiting = nullptr;
  bool edit = false, windows_ok = true, mt_ready = false, mt_downloading = false, hidden = false;
  {
    auto listening_guard = auro.listening.lock();
    auto waiting_guard = auro.waiting.lock();
    // The whole listen payload is copied, so later changes to listening do not reach the snapshot.
    if (*listening_guard) listening = **listening_guard;
    if (*waiting_guard) waiting = (*waiting_guard)->name;
    edit = auro.edit.load();
    // Without a windows_build_ok service the build counts as fine.
    windows_ok = app.services.windows_build_ok ? app.services.windows_build_ok() : true;
    // Depends only on the models folder, unlike models_ready, which also takes the language.
    mt_ready = translation_model_files(auro.models_dir).has_value();
    mt_downloading = auro.mt_downloading.load();
    hidden = app.env.started_hidden();
  }
  // Asked of the shell after both locks are released.
  const bool tray_host = app.shell.tray_host_present();

  nlohmann::ordered_json snapshot;
  snapshot["settings"] = settings;
  snapshot["models_ready"] = models_ready;
  snapshot["downloading"] = downloading;
  snapshot["engine_ready"] = engine_ready;
  snapshot["listening"] = listening;
  snapshot["waiting"] = waiting;
  snapshot["edit"] = edit;
  snapshot["windows_ok"] = windows_ok;
  snapshot["mt_ready"] = mt_ready;
  snapshot["mt_downloading"] = mt_downloading;
  snapshot["autostart"] = autostart;
  snapshot["started_hidden"] = hidden;
  snapshot["tray_host"] = tray_host;
  return snapshot;
}

}  // namespace auro
