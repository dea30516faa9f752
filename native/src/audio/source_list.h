// The programs the user can listen to: every program with a playback stream,
// and every running known voice program even while silent, grouped by
// program (child processes folded into the top of their tree).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/backend.h"
#include "audio/processes.h"

namespace auro {

struct SourceEntry {
  std::uint32_t pid = 0;            // == pids.front()
  std::vector<std::uint32_t> pids;  // distinct tree tops, never empty
  std::string exe;                  // executable file name of the first top
  std::string name;                 // display name
  bool voice = false;
  bool playing = false;
  bool operator==(const SourceEntry&) const = default;
};

// {"pid","pids","exe","name","voice","playing"} in this order.
nlohmann::ordered_json source_entry_json(const SourceEntry& entry);
nlohmann::ordered_json sources_json(const std::vector<SourceEntry>& entries);

// The known program's key, else the file name with A-Z lowered.
std::string app_key(std::string_view exe);

// The display name of an executable outside the known programs: the file
// name without its trailing ".exe" (repeatedly), then ".EXE" (repeatedly).
std::string plain_name(std::string_view exe);

// The grouping of one listing: sessions first (in their order), then the
// running voice programs; the own process (by id or by this application's
// executable name) is never listed. Sorted with sort_sources.
std::vector<SourceEntry> build_sources(const std::vector<AudioSession>& sessions,
                                       const std::vector<ProcessInfo>& processes,
                                       std::uint32_t own_pid);

// Stable: voice first, then playing, then by the full Unicode lower-case form
// of the name compared as UTF-8 bytes.
void sort_sources(std::vector<SourceEntry>& entries);

std::optional<SourceEntry> find_by_app_key(std::vector<SourceEntry> entries,
                                           std::string_view key);

// One listing with the given backend; a failing backend only loses the
// programs that play (the voice programs are still listed).
std::vector<SourceEntry> read_sources(AudioBackend* backend, ProcessTable& processes);

// read_sources on a fresh thread that is joined at once; an uncaught failure
// there gives an empty list. `make_backend` may give null (no sound system).
std::vector<SourceEntry> list_sources(const AudioBackendFactory& make_backend,
                                      ProcessTable& processes);

// The running program that `exe` belongs to (same app key), if listed now.
std::optional<SourceEntry> find_source(const AudioBackendFactory& make_backend,
                                       ProcessTable& processes, std::string_view exe);

}  // namespace auro
