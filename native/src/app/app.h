// The running application as the app shell sees it: the desktop shell, the
// shared state Auro (from setup on), the services that other modules provide,
// and the environment (clock, command line, autostart, variables), injected so
// that the whole start and every handler run on the fake shell in tests.
//
// Threading: App is made, used and destroyed on the main thread. Background
// threads never hold an App&; they hold an AppRef, which reaches the
// application through the main thread and does nothing once it is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_recovery.h"
#include "app/state.h"
#include "audio/target.h"
#include "settings/lang.h"
#include "shell/shell.h"
#include "util/result.h"

namespace auro {

class App;

// Blocks the calling thread for a while.
using AppSleep = std::function<void(std::chrono::milliseconds)>;

// What error reporting is set up with at start (installation id, version,
// operating system, and whether reports may be sent at all).
struct ReportSetup {
  std::string install_id;
  std::string version;
  std::string os;
  // Any thread; never blocks on the settings lock.
  std::function<bool()> reports_allowed;
};

// Operations of other modules that the shell calls. An empty member is a
// module that is not connected: setup skips the step, and the commands that
// need it are left out of the command table.
struct Services {
  // Stores the report configuration and installs the panic hook.
  std::function<void(const ReportSetup&)> init_reports;
  // Logs the error and sends a report when allowed. Any thread.
  std::function<void(std::string_view kind, std::string_view message)> send_error_report;

  // Speech engine: start for the current language (does nothing without its
  // models), switch to another language, stop capture and clear what is
  // listened to or awaited. Main thread.
  std::function<void(App&)> start_engine;
  std::function<void(App&, Lang)> switch_language;
  std::function<void(App&)> stop_capture;

  // Listening control: begin_listening starts capturing a target that the
  // command has already read (the refusal text on failure).
  std::function<Status(App&, const Target& target, const std::string& name,
                       const std::optional<std::string>& exe)>
      begin_listening;
  std::function<void(App&)> update_tray_status;

  // Listings: JSON arrays, empty when the enumeration failed.
  std::function<nlohmann::ordered_json(App&)> list_sources;
  std::function<nlohmann::ordered_json(App&)> list_devices;

  // Model downloads: start in the background and return at once.
  std::function<void(App&)> download_models;
  std::function<void(App&)> download_translation;

  // Uploads feedback (with the log tail and diagnostics when `attach`);
  // the ticket number, or the upload's error text. Runs on a task thread.
  std::function<Result<std::uint64_t>(App&, const std::string& category, const std::string& message,
                                      const std::string& contact, bool attach)>
      send_feedback;

  // The diagnostics text.
  std::function<std::string(App&)> diag_report;

  // The system is recent enough; always true on Linux.
  std::function<bool()> windows_build_ok = [] { return true; };
};

// The process's surroundings.
struct Environment {
  // A variable's value; nothing when unset.
  std::function<std::optional<std::string>(const char* name)> getenv;
  // Whether this run was started with "--hidden" (read anew on every call).
  std::function<bool()> started_hidden;
  // Writes (true) or removes (false) the autostart entry.
  std::function<Status(bool on)> set_run_value;
  // The first start's own turn-on, which leaves a build-tree copy out.
  std::function<Status()> set_run_value_at_first_start;
  // Whether the autostart entry on disk is in force; nothing when its place
  // is unknown.
  std::function<std::optional<bool>()> autostart_in_force;
  // The operating system's long name; empty when unknown.
  std::function<std::string()> os_name;
  // Blocks the calling thread (demo pauses, keeper ticks).
  AppSleep sleep;

  // The real process: environ, /proc/self/cmdline, the XDG autostart entry,
  // /etc/os-release, std::this_thread::sleep_for.
  static Environment real();
};

// A handle that background threads hold. Copyable; any thread.
class AppRef {
 public:
  AppRef() = default;

  // Runs `task` on the main thread later, with the application, unless it
  // has gone by then. False when it has gone already (nothing was posted).
  bool post(std::function<void(App&)> task) const;
  // Event to every window; nothing once the application has gone.
  void emit(std::string_view event, const EventPayload& payload) const;

 private:
  friend class App;
  struct Link {
    std::mutex mutex;
    App* app = nullptr;
  };
  explicit AppRef(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  std::shared_ptr<Link> link_;
};

class App {
  // First, so that the state outlives the services, whose end joins the
  // download jobs that use it (ModelJobEnv, models/download_job.h). The
  // program itself never destroys an App: run() ends it with _Exit
  // (app/run.cpp).
  std::unique_ptr<Auro> owned_;

 public:
  App(shell::Shell& shell, Services services, Environment env);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell;
  const Services services;
  const Environment env;
  // Main thread: the pages to load again after their web process ended.
  PageRecovery pages;

  // The shared state, present from setup on. Callers after setup may use
  // auro(); state() is nullptr before. Any thread.
  Auro* state() const { return auro_.load(); }
  Auro& auro() const;
  // Once, in setup.
  void adopt(std::unique_ptr<Auro> auro);

  AppRef ref() const { return AppRef(link_); }

 private:
  std::atomic<Auro*> auro_{nullptr};
  std::shared_ptr<AppRef::Link> link_;
};

// Stops listening, writes the settings and ends the event loop with code 0.
// The tray's "quit" item and closing the main window without a tray host
// both end the program here.
void quit(App& app);

}  // namespace auro
