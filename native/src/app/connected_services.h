// The services of other modules that the running application is connected
// to. One place, so that a module joins the application by one line here.
#pragma once

#include "app/app.h"

namespace auro {

// Every member of Services set: error reports and feedback to the maker's
// server, the speech engine with the sound tagger's download and translation
// of phrases, listening over PulseAudio and /proc, the listings, the model
// downloads and the diagnostics report.
//
// The modules' handles need the application's Auro and event sink, which
// exist only after setup: they are made on the first call that needs them,
// from the App passed in, and live as long as the returned Services and its
// copies. When they end they wait for the download jobs; the engine,
// capture, watcher and translation threads are detached and hold them by
// reference, which is why the program ends its process without destroying
// its App. The returned Services serves one App; calling it with another one
// panics. Any thread (send_feedback runs on a task thread).
Services connected_services();

}  // namespace auro
