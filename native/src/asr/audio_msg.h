// The message of the engine's audio channel (unbounded, many senders, the
// engine thread holds the only receiving end).
#pragma once

#include <variant>
#include <vector>

namespace auro {

// Drop the detector's state and the audio collected so far; a phrase shown
// as a draft becomes final.
struct AudioReset {};

// Samples: 32-bit float, mono, 16,000 Hz, any length.
using AudioMsg = std::variant<std::vector<float>, AudioReset>;

}  // namespace auro
