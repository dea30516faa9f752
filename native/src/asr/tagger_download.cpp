/*
 * A process-wide atomic flag admits one tagger download at a time. try_acquire sets the flag and
 * hands out a move-only slot, and the slot's destructor clears it again. tagger_download_thread
 * holds the slot until the download ends.
 */
#include "asr/tagger_download.h"

#include <atomic>
#include <utility>

#include "report/log.h"

namespace auro {
namespace {

std::atomic<bool> g_tagger_download_running{false};

}  // namespace

std::optional<TaggerDownloadSlot> TaggerDownloadSlot::try_acquire() {
  // exchange returns the previous value, so true means another slot already holds the flag.
  if (g_tagger_download_running.exchange(true)) return std::nullopt;
  return TaggerDownloadSlot();
}

// The moved-from slot gives up ownership, so only the final owner clears the flag.
TaggerDownloadSlot::TaggerDownloadSlot(TaggerDownloadSlot&& other) noexcept
    : owns_(std::exchange(other.owns_, false)) {}

TaggerDownloadSlot::~TaggerDownloadSlot() {
  if (owns_) g_tagger_download_running.store(false);
}

void tagger_download_thread(TaggerDownloadSlot slot, const std::filesystem::path& models_dir,
                            const EnsureTaggerModel& ensure) {
  // Moving the slot into a local keeps it held until ensure has finished and the log line is
  // written.
  TaggerDownloadSlot held = std::move(slot);
  Status done = ensure ? ensure(models_dir) : fail("no tagger download available");
  if (!done) log_line("sound tagger download failed: " + done.error());
}

}  // namespace auro
