// The keeper: once a second, puts a window back on top of the always-on-top
// band, so the overlay (or the update notice) stays above other on-top
// windows, a game's included. The thread only sleeps and decides when; every
// window operation runs on the main thread, where GTK allows it.
#pragma once

#include <string>

#include "app/app.h"

namespace auro {

// true: leave the window alone this time. Called on the main thread.
using KeepSkip = bool (*)(App& app);

// The overlay's predicate: its edit mode, when the user works with it.
bool overlay_editing(App& app);

// One tick on the main thread: false when the window `label` is gone (the
// keeper then ends); otherwise raises it unless `skip` says so, or it is
// hidden, or its visibility cannot be read.
bool keep_topmost_tick(App& app, const std::string& label, KeepSkip skip);

// The keeper's loop on the calling thread: sleep a second (env.sleep), run a
// tick on the main thread and wait for it; returns when the window or the
// application is gone.
void run_keeper(AppRef app, const AppSleep& sleep, std::string label, KeepSkip skip);

// Starts run_keeper on a detached thread named "topmost" and returns at
// once. A thread that cannot be started panics with "spawn topmost thread".
void keep_topmost(App& app, std::string label, KeepSkip skip);

}  // namespace auro
