// The source watcher: while a program is awaited, checks every 3 s whether
// this wait is still the current one and whether the program runs again; when
// it does, starts listening to it once and ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/clock.h"
#include "audio/source_list.h"
#include "audio/target.h"

namespace auro {

inline constexpr std::chrono::seconds kWatchInterval{3};

struct WatcherOps {
  // The session number of the awaited program now; none when nothing is awaited.
  std::function<std::optional<std::uint64_t>()> waiting_session;
  // The running program that an executable belongs to.
  std::function<std::optional<SourceEntry>(const std::string& exe)> find_source;
  // Starts listening (target, display name, executable name); its result is
  // not looked at.
  std::function<void(const Target&, const std::string& name, const std::string& exe)> begin_listening;
  Clock* clock = nullptr;
};

// The watcher thread's body for the wait `session` on the program `exe`.
// Never checks at once: the first check comes one interval after the start.
void watch_source(const WatcherOps& ops, const std::string& exe, std::uint64_t session);

}  // namespace auro
