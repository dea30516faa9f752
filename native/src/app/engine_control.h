// The speech engine's lifecycle: starting it when the current language's
// models are on disk, its readiness and load failure, stopping the listening
// pipeline, and the switch of the speech language (which ends the running
// engine and starts one for the new language).
//
// Each engine gets a generation number, stored with its sender in
// Auro::engine_tx. An engine whose generation is no longer there (the
// language was switched meanwhile) may finish its work and log, but never
// clears the newer engine's sender, never marks it ready and emits no
// `models` event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/state.h"
#include "asr/channel_inbox.h"
#include "asr/engine_loop.h"
#include "asr/phrase_handoff.h"
#include "asr/tagger_download.h"
#include "models/catalog.h"

namespace auro {

// What the lifecycle takes from other modules. Unset members fall back to:
// load_recognizer / load_tagger on sherpa-onnx; no tagger download; no
// report; no restore; nothing to stop listening to; no translation.
struct EngineHooks {
  std::function<Result<LoadedRecognizer>(const SpeechModelPaths&)> load_recognizer;
  std::function<std::optional<TaggerState>(const std::filesystem::path& models_dir)> load_tagger;
  // Fetches the tagging model (the model store's ensure_tagger_model).
  EnsureTaggerModel ensure_tagger_model;
  // The error report of a kind and message (send_error_report).
  std::function<void(std::string_view kind, const std::string& message)> send_error_report;
  // Resumes the last source (runs on a detached thread of its own).
  std::function<void()> resume_last_source;
  // Ends whatever is listened to (listening control's stop_capture: the
  // wait, the capture, `listening`, then Reset to the engine); called with
  // no lock held. Unset: nothing is ever listened to.
  std::function<void()> stop_capture;
  // Shows the listening state in the tray tooltip (listening control's
  // update_tray_status); called after stop_capture has changed it. Unset: no
  // tray.
  std::function<void()> update_tray_status;
  // Translation's hand-off; must outlive every engine. May be null.
  PhraseHandoff* translation = nullptr;
};

// The application handle of the engine: lives for the whole run and is
// shared by reference with the threads it starts.
struct EngineEnv {
  Auro& auro;
  EventSink& events;
  EngineHooks hooks;
};

// Starts an engine for the current language unless one has a sender already
// or the language's models are not all present. Holds the engine_tx lock for
// the whole start (engine_tx before settings). Emits `models` "loading".
// A thread that cannot be started panics ("spawn asr thread", "failed to
// spawn thread") after putting engine_tx back to none.
void start_engine(EngineEnv& env);

// Body of the thread "asr": the engine loop, then on a load failure the
// "engine" error report, engine_tx cleared and `models` "error".
void engine_thread(EngineEnv& env, SpeechModelPaths paths, AudioReceiver rx, std::uint64_t generation);

// Called by the engine loop of `generation` once the detector and recogniser
// loaded: log line, engine_ready, `models` "done", the last-source restore.
void on_engine_ready(EngineEnv& env, std::uint64_t generation);

// Body of set_language: nothing for the current language; otherwise stops
// listening (event and tooltip), stores and writes `lang`, drops the
// engine's sender, clears engine_ready, emits `language`, and starts the new
// engine or reports the models missing.
void switch_language(EngineEnv& env, Lang lang);

}  // namespace auro
