/*
 * Builds the Services that connect the application to the speech engine, listening, translation,
 * model downloads, error reports and feedback. Every lambda shares one Connection. It makes the
 * modules' handles, a Connected, on the first call that needs them and returns the same ones
 * afterwards. Connected's constructor wires the handles to each other, and each lambda forwards
 * its request to the handle concerned. init_reports and send_error_report need no handles and call
 * the reporting functions directly.
 */
#include "app/connected_services.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/diag.h"
#include "app/engine_control.h"
#include "app/listening.h"
#include "app/restore.h"
#include "app/tray.h"
#include "asr/caption.h"
#include "audio/target.h"
#include "models/catalog.h"
#include "models/speech_download.h"
#include "models/translation_download.h"
#include "platform/proc_processes.h"
#include "platform/pulse_backend.h"
#include "report/feedback.h"
#include "report/report.h"
#include "translate/queue_handoff.h"
#include "util/clock.h"
#include "util/thread.h"

namespace auro {
namespace {

using nlohmann::json;

// One forwarder that the Services member and every hook below share.
void report(std::string_view kind, std::string_view message) { send_error_report(kind, message); }

// The modules' handles for one application, wired to each other.
struct Connected {
  // Members are initialised in declaration order, and later ones use earlier ones. listening_env
  // reads events and auro, engine_hooks copies listening and takes translation's address, and
  // jobs' start_engine uses engine through this. Reordering the members would hand these calls
  // members not yet built. Constructing calls a.auro(), which panics before setup has adopted the
  // state.
  explicit Connected(App& a)
      : app(a),
        auro(a.auro()),
        events(a.shell),
        listening(std::make_shared<ListeningApp>(auro, listening_env(a))),
        translation(translate::default_translate_app(auro.settings, auro.models_dir, events)),
        engine{auro, events, engine_hooks()},
        jobs{.models_dir = auro.models_dir,
             .app_settings = auro.settings,
             .downloading = auro.downloading,
             .mt_downloading = auro.mt_downloading,
             .events = events,
             .start_engine = [this] { start_engine(engine); },
             .send_error_report = [](std::string_view kind,
                                     const std::string& message) { report(kind, message); }} {}

  ListeningEnv listening_env(App& a) {
    // One process table, shared by the capture and listing backends and kept in the environment.
    auto processes = std::make_shared<ProcProcessTable>();
    ListeningEnv env;
    env.events = &events;
    env.engine = [&auro = auro] { return engine_audio(auro); };
    env.report_error = [](std::string_view kind, const std::string& message) { report(kind, message); };
    // Capture and watcher threads ask; the tray lives on the main thread.
    env.set_tooltip = [ref = a.ref()](const std::string& text) {
      // The post is dropped once the application has gone, and the tooltip call's result is
      // ignored.
      ref.post([text](App& on_main) { (void)on_main.shell.set_tray_tooltip(kTrayId, text); });
    };
    // Capture backends get the capture's cancel flag; listing backends are made with none.
    env.capture_backend = [processes](const std::atomic<bool>* cancel) {
      return make_pulse_backend(processes, cancel);
    };
    env.list_backend = [processes] { return make_pulse_backend(processes, nullptr); };
    env.processes = processes;
    env.clock = &real_clock();
    return env;
  }

  EngineHooks engine_hooks() {
    EngineHooks hooks;
    hooks.ensure_tagger_model = [](const std::filesystem::path& dir) { return ensure_tagger_model(dir); };
    hooks.send_error_report = [](std::string_view kind, const std::string& message) { report(kind, message); };
    // The engine runs this on a thread of its own already.
    hooks.resume_last_source = [handle = listening] { resume_last_source(handle); };
    // Like resume_last_source, these hooks hold their own copy of the listening handle rather than
    // referring to the member.
    hooks.stop_capture = [handle = listening] { stop_capture(*handle); };
    hooks.update_tray_status = [handle = listening] { update_tray_status(*handle); };
    hooks.translation = &translation;
    return hooks;
  }

  App& app;
  Auro& auro;
  EventSink& events;
  AppHandle listening;
  translate::QueueHandoff translation;
  EngineEnv engine;
  // Last, so that it waits for the download jobs while the handles they use
  // are still there.
  ModelJobEnv jobs;
};

// Makes the handles once, for the first application that asks.
class Connection {
 public:
  Connected& of(App& app) {
    // The lock makes creation happen once even when several threads ask together; later callers
    // are checked by App address.
    std::lock_guard lock(mutex_);
    if (!connected_) connected_ = std::make_unique<Connected>(app);
    if (&connected_->app != &app) panic("the connected services serve another application");
    return *connected_;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Connected> connected_;
};

std::string diagnostics(App& app, Connected& c) {
  DiagSources sources;
  sources.version = app.shell.context().package.version.text();
  sources.os_name = app.env.os_name ? app.env.os_name() : std::string();
  // The models folder is copied into the closure, so later per-language checks do not reach back
  // into the Auro.
  sources.models_ready = [dir = c.auro.models_dir](Lang lang) { return speech_models_ready(dir, lang); };
  sources.phrases = [] { return recognized_phrase_count(); };
  return diag_report(*c.listening, sources);
}

}  // namespace

Services connected_services() {
  // Shared by every lambda below, so all of them reach the same Connected.
  auto link = std::make_shared<Connection>();
  Services s;

  // Copies the setup field by field into the report module's own configuration.
  s.init_reports = [](const ReportSetup& setup) {
    ReportConfig config;
    config.install_id = setup.install_id;
    config.version = setup.version;
    config.os = setup.os;
    config.allowed = setup.reports_allowed;
    init_reports(std::move(config));
  };
  s.send_error_report = [](std::string_view kind, std::string_view message) { report(kind, message); };

  s.start_engine = [link](App& app) { start_engine(link->of(app).engine); };
  s.switch_language = [link](App& app, Lang lang) { switch_language(link->of(app).engine, lang); };
  s.stop_capture = [link](App& app) { stop_capture(*link->of(app).listening); };

  s.begin_listening = [link](App& app, const Target& target, const std::string& name,
                             const std::optional<std::string>& exe) -> Status {
    return begin_listening(link->of(app).listening, target, name, exe);
  };
  s.update_tray_status = [link](App& app) { update_tray_status(*link->of(app).listening); };

  s.list_sources = [link](App& app) { return list_sources_command(*link->of(app).listening); };
  s.list_devices = [link](App& app) { return list_devices_command(*link->of(app).listening); };

  s.download_models = [link](App& app) { download_models(link->of(app).jobs); };
  s.download_translation = [link](App& app) { download_translation(link->of(app).jobs); };

  s.send_feedback = [link](App& app, const std::string& category, const std::string& message,
                           const std::string& contact, bool attach) -> Result<std::uint64_t> {
    // Diagnostics are gathered only when attaching was asked for; otherwise the feedback carries
    // no report text.
    std::optional<std::string> report_text;
    if (attach) report_text = diagnostics(app, link->of(app));
    return post_feedback(category, message, contact, report_text);
  };
  s.diag_report = [link](App& app) { return diagnostics(app, link->of(app)); };

  // windows_build_ok keeps its default: always true on Linux.
  return s;
}

}  // namespace auro
