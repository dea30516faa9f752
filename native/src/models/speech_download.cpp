/*
 * Runs the speech model download on a background job. download_models claims the job through the
 * `downloading` flag and starts a thread that runs run_model_download. run_model_download calls
 * ensure_speech_models, clears the flag, and then either reports the error or starts the engine.
 * ensure_speech_models fetches the voice detector file, the language's archive and the tagger in
 * that order over one client, then checks that the model is ready. ensure_tagger_model reuses the
 * folder and tagger steps on their own.
 */
#include "models/speech_download.h"

#include <string>
#include <system_error>

#include "models/fetch_archive.h"
#include "report/log.h"

namespace auro {
namespace {

// The error_code overload reports failure instead of throwing, and it succeeds without error when
// the folder already exists.
Status create_models_dir(const std::filesystem::path& models_dir) {
  std::error_code ec;
  std::filesystem::create_directories(models_dir, ec);
  if (ec) return fail("create " + models_dir.string() + ": " + ec.message());
  return {};
}

// Shared by both callers, so the tagger always arrives in the same folder and from the same
// source.
Status fetch_tagger(HttpClient& client, const std::filesystem::path& models_dir,
                    const DownloadSettings& settings) {
  const auto tagger = tagger_model();
  return fetch_archive(client, models_dir, settings.sources.audio_tagging_models, tagger.folder,
                       tagger.files, ignore_progress(), settings.stall_time);
}

// Catches everything, so a failing event sink cannot throw out of the job thread or out of the
// event-loop caller.
void emit_error(EventSink& events, const std::string& message) {
  try {
    events.emit("models", EventPayload{{"stage", "error"}, {"message", message}});
  } catch (...) {
    // A failed emit is ignored.
  }
}

}  // namespace

void download_models(ModelJobEnv& env) {
  // exchange returns the old value, so only the call that flips false to true goes on.
  if (env.downloading.exchange(true)) return;
  const Lang lang = current_lang(env.app_settings);
  // env is captured by reference, so it must outlive the thread; the folder and language are
  // copied when the job starts.
  auto started = env.threads.start([&env, models_dir = env.models_dir, lang]() mutable {
    run_model_download(env, std::move(models_dir), lang);
  });
  if (started) return;
  // Without a thread there is no job: give the flag back and say why, so the
  // page's retry works instead of the process ending.
  env.downloading.store(false);
  const std::string text = started.error();
  if (env.send_error_report)
    env.send_error_report("model-download", std::string(lang_name(lang)) + ": " + text);
  emit_error(env.events, text);
}

void run_model_download(ModelJobEnv& env, std::filesystem::path models_dir, Lang lang) {
  log_line("model download start: " + std::string(lang_name(lang)));
  const auto result = ensure_speech_models(models_dir, lang, env.events, env.download_settings);
  // The flag is freed before the error event goes out, so a retry sent in answer to that event can
  // claim the job.
  env.downloading.store(false);
  if (!result) {
    if (env.send_error_report)
      env.send_error_report("model-download",
                            std::string(lang_name(lang)) + ": " + result.error());
    emit_error(env.events, result.error());
    return;
  }
  // The language may have changed during the download; the engine starts only for the language
  // whose files just arrived.
  if (current_lang(env.app_settings) == lang && env.start_engine) env.start_engine();
}

Status ensure_speech_models(const std::filesystem::path& models_dir, Lang lang,
                            EventSink& events, const DownloadSettings& settings) {
  if (auto ok = create_models_dir(models_dir); !ok) return ok;
  auto client = make_download_client();
  if (!client) return fail(client.error());

  const auto vad = models_dir / std::string(kVadFile);
  if (!file_present(vad)) {
    const auto url = join_url(settings.sources.asr_models, kVadFile);
    // No progress callback and no expected digest, so this file is not checked against a hash.
    if (auto ok = download_to_part_file(*client, url, vad, PartDownload{nullptr, {}, settings.stall_time});
        !ok)
      return ok;
  }

  const auto model = speech_model(lang);
  if (auto ok = fetch_archive(*client, models_dir, settings.sources.asr_models, model.folder,
                              model.files, emit_models_progress(events), settings.stall_time);
      !ok)
    return ok;

  // The tagger is optional here: a failure is only logged and does not fail the speech download.
  if (auto ok = fetch_tagger(*client, models_dir, settings); !ok)
    log_line("sound tagger download failed: " + ok.error());

  // The final check stands apart from the fetch results, so an archive that unpacked without its
  // expected files still fails.
  if (!speech_models_ready(models_dir, lang)) return fail("файлы модели не появились после распаковки");
  return {};
}

Status ensure_tagger_model(const std::filesystem::path& models_dir,
                           const DownloadSettings& settings) {
  if (auto ok = create_models_dir(models_dir); !ok) return ok;
  auto client = make_download_client();
  if (!client) return fail(client.error());
  return fetch_tagger(*client, models_dir, settings);
}

Status ensure_tagger_model(const std::filesystem::path& models_dir) {
  return ensure_tagger_model(models_dir, DownloadSettings{});
}

}  // namespace auro
