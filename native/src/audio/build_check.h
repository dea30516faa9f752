// Whether this system can capture one program's sound. Linux with PulseAudio
// (or PipeWire serving its interface) always can.
#pragma once

namespace auro {

inline bool windows_build_ok() { return true; }

}  // namespace auro
