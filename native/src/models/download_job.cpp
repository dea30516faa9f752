/*
 * Runs each download job on its own thread and keeps the handles so the owner can join them. A
 * shared flag set when the job's function exits lets start reap finished threads without blocking.
 */
#include "models/download_job.h"

#include <utility>

namespace auro {

JobThreads::~JobThreads() { join(); }

Status JobThreads::start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [](Job& j) {
    if (!j.ended->load()) return false;
    (void)j.thread.join();
    return true;
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto started = spawn_thread("", [job = std::move(job), ended] {
    // Set however the job ends, a panic included.
    struct MarkEnded {
      std::atomic<bool>& ended;
      ~MarkEnded() { ended.store(true); }
    } mark{*ended};
    job();
  });
  if (!started) return fail(started.error());
  jobs_.push_back(Job{std::move(*started), std::move(ended)});
  return {};
}

void JobThreads::join() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    // Joining outside the lock lets start run meanwhile; jobs started after the swap are not
    // waited for by this call.
    jobs.swap(jobs_);
  }
  for (auto& j : jobs) (void)j.thread.join();
}

}  // namespace auro
