// The speech model download: the detector, the speech model of one language
// and the sound tagger, fetched into the models folder on a background job
// that ends by starting the speech engine.
#pragma once

#include <filesystem>

#include "models/download_job.h"
#include "settings/lang.h"
#include "util/result.h"

namespace auro {

// Body of the IPC command download_models; returns at once, before any file
// or network access. Claims the job with an atomic exchange on
// env.downloading: while a job runs a call changes nothing (no thread, event
// or log line). Otherwise starts an unnamed thread of env.threads running
// run_model_download with the models folder and the current language.
// Event-loop thread.
void download_models(ModelJobEnv& env);

// The job: log "model download start: Ru|En", ensure_speech_models, clear
// `downloading` (whatever the outcome, before looking at it). On failure the
// "model-download" report ("Ru: <text>") and `models` {"message", "stage":
// "error"}; on success start_engine when the language is still the current
// one, nothing otherwise.
void run_model_download(ModelJobEnv& env, std::filesystem::path models_dir, Lang lang);

// Creates the models folder, fetches "silero_vad.onnx" (no progress), the
// language's speech model (progress as `models` events) and the sound tagger
// (no progress; its failure is only logged), then checks that the speech
// model is ready ("файлы модели не появились после распаковки" otherwise).
Status ensure_speech_models(const std::filesystem::path& models_dir, Lang lang,
                            EventSink& events, const DownloadSettings& settings);

// Creates the models folder and fetches the sound tagger alone, without
// progress, log line or readiness check. For the engine's own tagger download
// thread. Blocking; any thread but the event loop.
Status ensure_tagger_model(const std::filesystem::path& models_dir,
                           const DownloadSettings& settings);
Status ensure_tagger_model(const std::filesystem::path& models_dir);

}  // namespace auro
