// Resuming the last source once per run, when the speech model has loaded for
// the first time.
#pragma once

#include "app/listening.h"

namespace auro {

// Runs at most once per run (the one-shot flag in Auro) and never replaces
// listening that is already under way: all devices as they are, a device only
// while it is still present, a program at once when it runs and otherwise by
// waiting for it.
void resume_last_source(const AppHandle& app);

// Starts resume_last_source on a detached unnamed thread (the engine's ready
// step calls this).
void start_restore(const AppHandle& app);

}  // namespace auro
