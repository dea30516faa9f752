/*
 * Runs the translate thread: translate_loop builds one ServerClient, wraps it with the app in a
 * Worker and hands it every job the queue yields. Worker::handle re-reads the direction for each
 * job, sends audio to the server or text to the lazily loaded local model, turns the JSON result
 * into a translation payload and emits it. Failures go to report_error and the loop goes on.
 */
#include "translate/translation_worker.h"

#include <chrono>
#include <string>

#include "translate/model_files.h"
#include "report/log.h"
#include "translate/direction.h"
#include "translate/server_request.h"
#include "util/events.h"

namespace auro::translate {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero, so 1.9 ms logs as 1.
long long whole_ms(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// State of one worker run, owned by the worker thread.
struct Worker {
  const TranslateApp& app;
  ServerClient& client;
  // Loaded by the first local job and kept for the run; a failed load leaves it empty, so the next
  // local job tries again.
  std::optional<mt::LocalTranslator> model;
  std::uint64_t translated = 0;

  void report(std::string_view kind, std::string_view message) const {
    if (app.report_error) app.report_error(kind, message);
  }

  Result<nlohmann::json> local(const Direction& direction, const TextJob& job) {
    if (!model) {
      // A null settings pointer counts as no model and gives the same not-downloaded failure.
      std::optional<ModelFiles> files =
          app.settings != nullptr ? find_model_files(app.models_dir) : std::nullopt;
      if (!files) return fail("модель перевода ещё не скачана");
      unsigned threads = thread_count_for(app.processor_count ? app.processor_count() : 0);
      auto t1 = Clock::now();
      auto loaded = app.load_translator(files->model_dir, files->runtime_dll, threads);
      if (!loaded) return fail(loaded.error());
      model.emplace(std::move(*loaded));
      log_line("local translation model loaded in " + std::to_string(whole_ms(Clock::now() - t1)) + " ms, " +
               std::to_string(threads) + " threads");
    }
    // Any target other than "en" is sent as "rus_Cyrl".
    std::string target_code = direction.target == "en" ? "eng_Latn" : "rus_Cyrl";
    auto text = app.translate_text(*model, job.text, direction.source_code, target_code, direction.game);
    if (!text) return fail(text.error());
    // Built with the same keys translation_payload reads, so local and server results take one
    // path; lang keeps the first two characters of the source code.
    return nlohmann::json{{"text", std::move(*text)},
                          {"original", job.text},
                          {"lang", direction.source_code.substr(0, 2)},
                          {"translated", true}};
  }

  void handle(const PhraseJob& job) {
    std::optional<Direction> direction = translation_direction(app.settings, app.models_dir);
    if (!direction) return;
    auto t0 = Clock::now();
    Result<nlohmann::json> result = fail(std::string());
    const auto* text_job = std::get_if<TextJob>(&job);
    const auto* audio_job = std::get_if<AudioJob>(&job);
    // Only local text jobs and cloud audio jobs are served; any other pairing is dropped without a
    // report.
    if (direction->backend.kind == BackendKind::Local && text_job != nullptr) {
      result = local(*direction, *text_job);
    } else if (direction->backend.kind == BackendKind::Cloud && audio_job != nullptr) {
      result = translate_on_server(client, app.endpoint, direction->target, direction->backend.cloud_game,
                                   app.install_id ? app.install_id() : std::string(), audio_job->samples);
    } else {
      return;  // the setting changed between the producer's check and ours
    }
    if (!result) {
      report("translate", result.error());
      return;
    }
    std::uint64_t id = text_job != nullptr ? text_job->id : audio_job->id;
    auto payload = translation_payload(id, *result);
    // A result without a non-empty string text is dropped silently and not counted.
    if (!payload) return;
    ++translated;
    // Logs the first phrase and then every 20th: 1, 20, 40 and so on.
    if (translated == 1 || translated % 20 == 0) {
      log_line("translated phrases: " + std::to_string(translated) + ", last took " +
               std::to_string(whole_ms(Clock::now() - t0)) + " ms");
    }
    if (app.events != nullptr) app.events->emit("translation", *payload);
  }
};

}  // namespace

unsigned thread_count_for(unsigned processors) {
  // Examples: 3 processors halve to 1 and rise to 2; 8 give 4; 16 halve to 8 and are capped at 6.
  if (processors == 0) return 4;
  unsigned half = processors / 2;
  return half < 2 ? 2 : (half > 6 ? 6 : half);
}

std::optional<EventPayload> translation_payload(std::uint64_t id, const nlohmann::json& result) {
  if (!result.is_object()) return std::nullopt;
  auto text = result.find("text");
  if (text == result.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  auto string_of = [&](const char* key) {
    auto it = result.find(key);
    return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = result.find("translated");
  // Only a JSON true counts; a missing key, a string or a number gives false.
  bool translated = flag != result.end() && flag->is_boolean() && flag->get<bool>();
  EventPayload payload;
  payload["id"] = id;
  payload["lang"] = string_of("lang");
  payload["original"] = string_of("original");
  payload["text"] = text->get<std::string>();
  payload["translated"] = translated;
  return payload;
}

void translate_loop(const TranslateApp& app, QueueReceiver<PhraseJob> jobs) {
  // Created once per run so connections are reused between phrases; if it cannot be made, the
  // receiver is dropped and every later job is refused as closed.
  auto client = ServerClient::create();
  if (!client) {
    if (app.report_error) app.report_error("translate", client.error());
    return;  // the receiving end goes with us; later jobs are dropped silently
  }
  Worker worker{app, *client, std::nullopt, 0};
  while (auto job = jobs.recv()) worker.handle(*job);
}

}  // namespace auro::translate
