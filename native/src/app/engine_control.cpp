#include "app/engine_control.h"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "asr/recognizer.h"
#include "asr/sound_tagger.h"
#include "report/log.h"
#include "util/thread.h"

namespace auro {
namespace {

nlohmann::json stage(const char* name) { return nlohmann::json{{"stage", name}}; }

Result<LoadedRecognizer> load_for(EngineEnv& env, const SpeechModelPaths& paths) {
  if (env.hooks.load_recognizer) return env.hooks.load_recognizer(paths);
  return load_recognizer(paths);
}

std::optional<TaggerState> tagger_for(EngineEnv& env, const std::filesystem::path& models_dir) {
  if (env.hooks.load_tagger) return env.hooks.load_tagger(models_dir);
  return load_tagger(models_dir);
}

void start_tagger_download(EngineEnv& env) {
  if (!env.hooks.ensure_tagger_model) return;
  // One download at a time: a second engine start while the first download
  // runs leaves it to finish; the loop's retry picks the model up.
  std::optional<TaggerDownloadSlot> slot = TaggerDownloadSlot::try_acquire();
  if (!slot) return;
  auto held = std::make_shared<std::optional<TaggerDownloadSlot>>(std::move(slot));
  spawn_thread_or_panic("", [held, dir = env.auro.models_dir, ensure = env.hooks.ensure_tagger_model] {
    tagger_download_thread(std::move(**held), dir, ensure);
  }).detach();
}

}  // namespace

void start_engine(EngineEnv& env) {
  Auro& auro = env.auro;
  auto tx = auro.engine_tx.lock();
  const Lang lang = current_lang(auro);
  if (tx->has_value() || !speech_models_ready(auro.models_dir, lang)) return;

  auto [sender, receiver] = make_channel<AudioMsg>();
  const std::uint64_t generation = ++auro.engine_generation;
  *tx = Auro::EngineSender{std::move(sender), generation};
  SpeechModelPaths paths = speech_model_paths(auro.models_dir, lang);

  if (!tagger_files(auro.models_dir)) {
    try {
      start_tagger_download(env);
    } catch (...) {
      tx->reset();  // the start fails whole: no sender without an engine
      throw;
    }
  }
  env.events.emit("models", stage("loading"));

  auto rx = std::make_shared<std::optional<AudioReceiver>>(std::move(receiver));
  auto started = spawn_thread("asr", [&env, paths = std::move(paths), rx, generation]() mutable {
    engine_thread(env, std::move(paths), std::move(**rx), generation);
  });
  if (!started) {
    // No engine will read this channel: leave no sender behind that would
    // let listening start into nothing.
    tx->reset();
    panic("spawn asr thread");
  }
  started->detach();
}

void engine_thread(EngineEnv& env, SpeechModelPaths paths, AudioReceiver rx, std::uint64_t generation) {
  ChannelInbox inbox(std::move(rx));
  EngineSetup setup{
      [&] { return load_for(env, paths); },
      [&] { return tagger_for(env, paths.models_dir); },
      [&] { on_engine_ready(env, generation); },
      inbox,
      real_clock(),
      env.events,
      env.hooks.translation,
  };
  Status done = run_engine(setup);
  if (done) return;

  const std::string& error = done.error();
  if (env.hooks.send_error_report) {
    env.hooks.send_error_report("engine", error);
  } else {
    log_line("engine: " + error);
  }
  const bool current = env.auro.engine_tx.with([&](std::optional<Auro::EngineSender>& s) {
    if (!s.has_value() || s->generation != generation) return false;
    s.reset();
    return true;
  });
  // A failure of an engine that was already replaced is reported above but
  // must not show as the state of the new one.
  if (current) env.events.emit("models", EventPayload{{"stage", "error"}, {"message", error}});
}

void on_engine_ready(EngineEnv& env, std::uint64_t generation) {
  log_line("speech model loaded");
  // Checked and set under the engine_tx lock, so a switch that drops this
  // engine's sender either comes later (and clears the flag) or is seen here.
  const bool current = env.auro.engine_tx.with([&](const std::optional<Auro::EngineSender>& s) {
    if (!s.has_value() || s->generation != generation) return false;
    env.auro.engine_ready.exchange(true);
    return true;
  });
  if (!current) return;
  env.events.emit("models", stage("done"));
  if (env.hooks.resume_last_source) {
    spawn_thread_or_panic("", env.hooks.resume_last_source).detach();
  }
}

void switch_language(EngineEnv& env, Lang lang) {
  Auro& auro = env.auro;
  if (lang == current_lang(auro)) return;
  if (env.hooks.stop_capture) env.hooks.stop_capture();
  env.events.emit("listen", nlohmann::json{{"on", false}});
  // The tooltip said what was listened to; that has just ended.
  if (env.hooks.update_tray_status) env.hooks.update_tray_status();
  auro.settings.update([&](nlohmann::json& s) { s[keys::kLang] = std::string(lang_code(lang)); });
  write_settings(auro);
  // Dropped outside the lock: the old engine ends once its channel drains.
  std::optional<Auro::EngineSender> old = auro.engine_tx.with([](std::optional<Auro::EngineSender>& s) {
    return std::exchange(s, std::nullopt);
  });
  old.reset();
  auro.engine_ready.exchange(false);
  env.events.emit("language", nlohmann::json(std::string(lang_code(lang))));
  if (speech_models_ready(auro.models_dir, lang)) {
    start_engine(env);
  } else if (!auro.downloading.load()) {
    env.events.emit("models", stage("missing"));
  }
}

}  // namespace auro
