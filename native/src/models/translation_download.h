// The translation model download: the ONNX Runtime library (checked against
// its SHA-256) and the translation model archive, both from the maker's
// server, on a background job that ends with one `translation-model` event.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/download_job.h"
#include "util/result.h"

namespace auro {

// Body of the IPC command download_translation; returns at once. Claims the
// job with an atomic exchange on env.mt_downloading: while a job runs a call
// changes nothing. Otherwise starts an unnamed thread of env.threads running
// run_mt_download. Event-loop thread.
void download_translation(ModelJobEnv& env);

// The job: log "translation model download start", ensure_translation_model,
// clear `mt_downloading`; on failure the "mt-download" report with the text
// and `translation-model` {"done":0,"message":text,"stage":"error","total":0};
// on success log "translation model ready" and the same event with stage
// "done" and an empty message.
void run_mt_download(ModelJobEnv& env, std::filesystem::path models_dir);

// Creates the models folder, fetches the runtime library (progress as
// `translation-model` events, refused unless its digest matches) and the
// model archive (progress likewise), then checks that both are complete
// ("файлы перевода не появились после распаковки" otherwise).
Status ensure_translation_model(const std::filesystem::path& models_dir, EventSink& events,
                                const DownloadSettings& settings);

// The closing `translation-model` payload: keys done, message, stage, total.
nlohmann::json translation_closing_event(std::string_view stage, std::string_view message);

}  // namespace auro
