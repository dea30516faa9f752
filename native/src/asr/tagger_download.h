// The background download of the sound-tagging model. Two engine starts in
// quick succession (a language switch while the first download still runs)
// must not fetch and unpack the same archive into the same folder twice at
// once, so a process-wide slot admits one download at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "util/result.h"

namespace auro {

// Ownership of the one tagger-download slot; releases it when destroyed.
// Move-only; safe to take and release from any thread.
class TaggerDownloadSlot {
 public:
  // The slot, or none while another download holds it.
  static std::optional<TaggerDownloadSlot> try_acquire();

  TaggerDownloadSlot(TaggerDownloadSlot&& other) noexcept;
  TaggerDownloadSlot& operator=(TaggerDownloadSlot&&) = delete;
  TaggerDownloadSlot(const TaggerDownloadSlot&) = delete;
  TaggerDownloadSlot& operator=(const TaggerDownloadSlot&) = delete;
  ~TaggerDownloadSlot();

 private:
  TaggerDownloadSlot() = default;
  bool owns_ = true;
};

// Fetches the tagging model into `models_dir` when incomplete.
using EnsureTaggerModel = std::function<Status(const std::filesystem::path& models_dir)>;

// Body of the download thread: runs `ensure`, logs "sound tagger download
// failed: <error>" on failure, then releases `slot`. Nothing is reported or
// emitted; the engine loop picks the model up at its next retry.
void tagger_download_thread(TaggerDownloadSlot slot, const std::filesystem::path& models_dir,
                            const EnsureTaggerModel& ensure);

}  // namespace auro
