// The hand-over of finished phrases from the speech engine to the translation
// worker: a process-wide queue of 3 waiting jobs, created with the worker
// thread "translate" on the first job and kept until the process ends.
#pragma once

#include "translate/phrase_job.h"
#include "translate/translate_app.h"
#include "util/bounded_queue.h"
#include "util/result.h"

namespace auro::translate {

inline constexpr std::size_t kQueueCapacity = 3;

// Offers `job` to the worker without waiting. On the first call of the process
// it creates the queue and starts the worker with `app` (concurrent first
// callers wait for that; later calls' `app` is not used). A full queue drops
// the job with the log line "translation queue full, phrase skipped"; a queue
// whose worker has ended drops it silently. Called on the speech engine's thread.
void enqueue_translation(const TranslateApp& app, PhraseJob job);

// The offer itself, on a given queue, with the same outcome and log line.
void offer_job(const QueueSender<PhraseJob>& queue, PhraseJob job);

// Creates a queue and starts a detached thread "translate" running
// translate_loop on it; gives the sending end. Fails with
// "spawn translate thread: " and the system's text.
Result<QueueSender<PhraseJob>> spawn_translate_worker(const TranslateApp& app);

}  // namespace auro::translate
