/*
 * Runs the watcher loop: it sleeps one interval, stops when the awaited session ends or changes,
 * and starts listening once the program is found.
 */
#include "audio/watcher.h"

namespace auro {

void watch_source(const WatcherOps& ops, const std::string& exe, std::uint64_t session) {
  for (;;) {
    ops.clock->sleep_for(kWatchInterval);
    const auto current = ops.waiting_session();
    if (!current || *current != session) return;  // cancelled or replaced
    auto found = ops.find_source(exe);
    if (!found) continue;
    ops.begin_listening(AppTarget{found->pid, found->pids}, found->name, exe);
    return;
  }
}

}  // namespace auro
