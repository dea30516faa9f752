// The diagnostics report: a plain-text summary of the application's state for
// support, returned to the caller only (neither logged nor sent).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/listening.h"

namespace auro {

// What the report reads from outside listening control.
struct DiagSources {
  std::string version;  // e.g. 0.1.16
  std::string os_name;  // the long OS name; empty when unknown
  // Whether the speech-model files of a language are present.
  std::function<bool(Lang)> models_ready;
  // Final, non-empty captions since the process started.
  std::function<std::uint64_t()> phrases;
};

// Lines: "Auro <version>", "Linux: <os>", "Language: Ru, model ready: …,
// engine loaded: …", "Listening: <json>|no", "Waiting for: <name>|-",
// "Phrases recognized this run: <n>", "Output devices: a; b",
// "Programs with audio: Name [exe, playing]; …", "", "--- log ---", then
// the last 150 log lines. No line feed after the last line.
std::string diag_report(ListeningApp& app, const DiagSources& sources);

// "Name [exe, playing]" / "Name [exe]".
std::string program_entry(const SourceEntry& entry);

}  // namespace auro
