// The PulseAudio backend: output devices are sinks (id = sink name, recorded
// through their monitor source), sessions are sink-inputs with their
// application.process.id, and a program is captured by a process-tree tap:
// one monitor stream per sink-input of the process or its descendants,
// summed, following sink-inputs as they come and go.
#pragma once

#include <atomic>
#include <memory>

#include "audio/backend.h"
#include "audio/processes.h"

namespace auro {

// `processes` gives the process trees of taps; `cancel` (may be null) aborts
// waits while opening. Connecting happens on first use; a server that cannot
// be reached makes every call fail with its error text.
std::unique_ptr<AudioBackend> make_pulse_backend(std::shared_ptr<ProcessTable> processes,
                                                 const std::atomic<bool>* cancel);

}  // namespace auro
