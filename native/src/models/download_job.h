// What the two model download jobs (speech and translation) take from the
// running application, and the settings they download with.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.h"
#include "models/part_download.h"
#include "settings/settings.h"
#include "util/events.h"
#include "util/result.h"
#include "util/thread.h"

namespace auro {

struct DownloadSettings {
  ModelSources sources = ModelSources::defaults();
  // No byte for this long ends a download with an error; see part_download.h.
  std::chrono::milliseconds stall_time = kDefaultStallTime;
  // The digest the runtime library must have (kRuntimeLibrarySha256).
  Sha256Digest runtime_sha256 = *parse_sha256(kRuntimeLibrarySha256);
};

// The threads of the download jobs, kept so that their owner can wait for
// them instead of guessing when the last one has let go of its references.
//
// Thread-safety: start and join may be called from any thread but a job's own.
class JobThreads {
 public:
  JobThreads() = default;
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  // Waits for every job still running.
  ~JobThreads();

  // Runs `job` on a new unnamed thread, after joining the threads of jobs
  // that have already ended. Fails with the system's text when no thread
  // could be created; `job` is then not run.
  Status start(std::function<void()> job);

  // Waits until every job started so far has ended.
  void join();

 private:
  struct Job {
    JoinHandle<void> thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::mutex mutex_;
  std::vector<Job> jobs_;
};

// The application handle of the download jobs. The jobs' threads hold it by
// reference, and it waits for them when it ends, so the values it refers to
// must outlive it.
struct ModelJobEnv {
  std::filesystem::path models_dir;
  // The application's settings, for the speech language.
  const Settings& app_settings;
  // Set while the speech job runs (`downloading` of the application state).
  std::atomic<bool>& downloading;
  // Set while the translation job runs (`mt_downloading`).
  std::atomic<bool>& mt_downloading;
  EventSink& events;
  // Where the jobs download from and how (the sources, the stall time, the
  // runtime library's digest).
  DownloadSettings download_settings{};
  // The engine start (start_engine of the engine lifecycle), called on the
  // speech job's thread after a successful job whose language is still the
  // current one. Unset: no engine is started.
  std::function<void()> start_engine{};
  // The error report (send_error_report): always logs, may send. Unset: none.
  std::function<void(std::string_view kind, const std::string& message)> send_error_report{};
  JobThreads threads{};
};

}  // namespace auro
