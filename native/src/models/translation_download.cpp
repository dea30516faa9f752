/*
 * Runs the translation model download on a background job. download_translation claims the job
 * through `mt_downloading` and starts a thread running run_mt_download. That job calls
 * ensure_translation_model, frees the flag, and closes with exactly one `translation-model` event,
 * stage "error" or "done". ensure_translation_model fetches the runtime library through a part
 * file and then the model archive. Both steps share one client and one progress callback.
 */
#include "models/translation_download.h"

#include <string>
#include <system_error>

#include "models/fetch_archive.h"
#include "report/log.h"

namespace auro {
namespace {

// Swallows any exception from the sink, so closing the job can never throw.
void emit_closing(EventSink& events, std::string_view stage, std::string_view message) {
  try {
    events.emit("translation-model", translation_closing_event(stage, message));
  } catch (...) {
    // A failed emit is ignored.
  }
}

}  // namespace

// done and total are zero in every closing event; only stage and message tell error from success.
nlohmann::json translation_closing_event(std::string_view stage, std::string_view message) {
  return nlohmann::json{{"stage", stage}, {"done", 0}, {"total", 0}, {"message", message}};
}

void download_translation(ModelJobEnv& env) {
  // Only the call that turns the flag from false to true goes on; concurrent requests return at
  // once.
  if (env.mt_downloading.exchange(true)) return;
  auto started = env.threads.start([&env, models_dir = env.models_dir]() mutable {
    run_mt_download(env, std::move(models_dir));
  });
  if (started) return;
  // Without a thread there is no job: give the flag back and close with the
  // reason, so the page's retry works instead of the process ending.
  env.mt_downloading.store(false);
  if (env.send_error_report) env.send_error_report("mt-download", started.error());
  // With no job thread, this event is the only close the page receives.
  emit_closing(env.events, "error", started.error());
}

void run_mt_download(ModelJobEnv& env, std::filesystem::path models_dir) {
  log_line("translation model download start");
  const auto result = ensure_translation_model(models_dir, env.events, env.download_settings);
  // Freed before the closing event, so a retry answering that event is not refused as a duplicate.
  env.mt_downloading.store(false);
  if (!result) {
    if (env.send_error_report) env.send_error_report("mt-download", result.error());
    emit_closing(env.events, "error", result.error());
    return;
  }
  log_line("translation model ready");
  emit_closing(env.events, "done", "");
}

Status ensure_translation_model(const std::filesystem::path& models_dir, EventSink& events,
                                const DownloadSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(models_dir, ec);
  if (ec) return fail("create " + models_dir.string() + ": " + ec.message());
  auto client = make_download_client();
  if (!client) return fail(client.error());

  // PartDownload holds only the callback's address; this local lives until both downloads have
  // returned.
  const auto progress = emit_translation_progress(events);
  const auto library = models_dir / std::string(kRuntimeLibraryFile);
  // An existing library file is taken as it is, without checking its digest again.
  if (!file_present(library)) {
    const auto url = join_url(settings.sources.maker_models, kRuntimeLibraryFile);
    if (auto ok = download_to_part_file(
            *client, url, library,
            PartDownload{&progress, settings.runtime_sha256, settings.stall_time});
        !ok)
      return ok;
  }

  const auto model = translation_model();
  if (auto ok = fetch_archive(*client, models_dir, settings.sources.maker_models, model.folder,
                              model.files, progress, settings.stall_time);
      !ok)
    return ok;

  // Checked after both steps, so an archive that unpacked incompletely still fails.
  if (!translation_model_files(models_dir)) return fail("файлы перевода не появились после распаковки");
  return {};
}

}  // namespace auro
