// Start-up: the handlers and commands the shell is given before its event
// loop runs, and the setup step that runs once on the main thread before
// the loop delivers events.
#pragma once

#include "app/app.h"
#include "util/result.h"

namespace auro {

// Gives the shell the window-event, tray, tray-icon, tray-host and shortcut
// handlers and the command table. Before setup; `app` must outlive the
// shell's use.
void connect_app(App& app);

// Loads the settings, fixes the folders, makes the installation id, sets up
// the log and error reports, creates Auro, turns autostart on at first start,
// creates the main window, the tray and the overlay (placed, click-through,
// kept on top, shown), registers the hotkeys and starts the speech engine.
// An error ends the start; steps done before it stay done.
Status setup(App& app);

}  // namespace auro
