// The start function of the real program: single instance, the Context
// (built on a thread with an 8 MiB stack), the GTK shell, the setup step and
// the event loop. Returns only when the loop has ended; in normal use the
// process ends through the tray's quit item.
#pragma once

#include <string>
#include <vector>

namespace auro {

// `args`: the command line, program name first. The result is the process's
// exit code; a failure to start ends the process with code 101.
int run(std::vector<std::string> args);

}  // namespace auro
