// The state snapshot that every page reads at load: the settings and the few
// facts the pages draw themselves from. Built fresh on each call; nothing is
// cached, and nothing in it refers back into Auro.
#pragma once

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace auro {

// The fields in their order: settings, models_ready, downloading,
// engine_ready, listening, waiting, edit, windows_ok, mt_ready,
// mt_downloading, autostart (the entry on disk is in force), started_hidden,
// tray_host (a tray host shows the icon, so closing the main window keeps
// the program running).
//
// Locks: the settings lock alone (released before anything else), then
// listening and, inside it, waiting. Main thread (it asks the file system).
nlohmann::ordered_json state_snapshot(App& app);

// The setting's word on autostart: the setting when it is a boolean, else
// true. The snapshot falls back on it when the entry cannot be found.
bool autostart_setting(const nlohmann::json& settings);

}  // namespace auro
