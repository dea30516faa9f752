#include "translate/translate_queue.h"

#include <mutex>
#include <optional>

#include "report/log.h"
#include "translate/translation_worker.h"
#include "util/thread.h"

namespace auro::translate {
namespace {

// The process-wide once-cell: filled by the first enqueue that manages to
// start the worker, then kept (and so never closed) until the process ends.
std::mutex g_queue_mutex;
// Never destroyed, so the queue is not closed under the worker even while the
// process exits.
std::optional<QueueSender<PhraseJob>>* g_queue = new std::optional<QueueSender<PhraseJob>>();

}  // namespace

void offer_job(const QueueSender<PhraseJob>& queue, PhraseJob job) {
  switch (queue.offer(std::move(job))) {
    case Offer::Accepted:
      break;
    case Offer::Full:
      log_line("translation queue full, phrase skipped");
      break;
    case Offer::Closed:
      break;  // the worker has ended: dropped without a trace
  }
}

Result<QueueSender<PhraseJob>> spawn_translate_worker(const TranslateApp& app) {
  auto [sender, receiver] = bounded_queue<PhraseJob>(kQueueCapacity);
  // Thread bodies must be copyable; the receiving end travels in a shared box.
  auto jobs = std::make_shared<QueueReceiver<PhraseJob>>(std::move(receiver));
  auto thread = spawn_thread("translate", [app, jobs] { translate_loop(app, std::move(*jobs)); });
  if (!thread) return fail("spawn translate thread: " + thread.error());
  thread->detach();
  return std::move(sender);
}

void enqueue_translation(const TranslateApp& app, PhraseJob job) {
  std::optional<QueueSender<PhraseJob>> sender;
  {
    std::lock_guard lock(g_queue_mutex);
    if (!g_queue->has_value()) {
      auto started = spawn_translate_worker(app);
      if (!started) {
        log_line(started.error());
        return;
      }
      g_queue->emplace(std::move(*started));
    }
    sender = **g_queue;
  }
  offer_job(*sender, std::move(job));
}

}  // namespace auro::translate
