// An application on the fake shell, with its folders in a temporary folder,
// a recorded environment and a keeper that sleeps until the harness ends.
#pragma once

#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/startup.h"
#include "config/context.h"
#include "platform/autostart.h"
#include "shell/fake_shell.h"
#include "test_support/temp_dir.h"
#include "web_assets.h"

namespace auro::test {

// Every command the pages may call once all services are connected.
inline constexpr std::array<const char*, 19> kEveryCommand = {
    "get_state", "save_settings", "set_language", "list_sources", "list_devices", "start_listening",
    "stop_listening", "download_models", "download_translation", "set_overlay_visible", "set_edit",
    "reset_overlay", "demo", "set_autostart", "update_available", "close_update_notice",
    "report_error", "send_feedback", "diag_report"};

// Built once per test process from the embedded web assets and shared by every harness's
// FakeShell.
inline const config::Context& app_context() {
  static const config::Context c = config::build_context(web_assets::embedded_assets());
  return c;
}

// Sleeps of one second (the keeper's) wait until the harness ends; other
// sleeps return at once and are recorded.
struct SleepGate {
  std::mutex mutex;
  std::condition_variable cv;
  // Goes from false to true once, in release. It is never reset.
  bool open = false;
  // Sleeps of any length other than one second, in call order, under mutex.
  std::vector<std::chrono::milliseconds> short_sleeps;

  void sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // chrono compares values, so a 1000 ms sleep also waits here until release.
    if (d == std::chrono::seconds(1)) {
      cv.wait(lock, [&] { return open; });
    } else {
      short_sleeps.push_back(d);
    }
  }
  // open is set under the lock, so a sleeper between its check and its wait cannot miss the
  // wake-up.
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppHarness {
 public:
  AppHarness() {
    // The App's settings, data and home all land inside the temporary folder, and settings_path
    // follows XDG_CONFIG_HOME.
    vars["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    vars["XDG_DATA_HOME"] = (dir.path() / "data").string();
    vars["HOME"] = dir.path().string();
    // The autostart entry goes into the temporary config. The space in the program path lets tests
    // check the quoting of the Exec line, and the empty third member is the build tree that
    // AutostartOnDisk sets.
    autostart_paths = AutostartPaths{dir.path() / "config" / "autostart" / "net.jvw.auro.desktop",
                                     "/opt/Auro dir/auro", ""};
  }
  ~AppHarness() {
    // The App is destroyed first, then any thread still parked in a one-second sleep is woken. The
    // gate is shared, so it outlives this harness for such a thread.
    app.reset();
    gate->release();
  }

  Environment env() {
    Environment e;
    // Captures this, so the Environment is only usable while the harness lives. The App is
    // destroyed before the members it reads.
    e.getenv = [this](const char* name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.started_hidden = [this] { return hidden; };
    // Each call is recorded before the error check, so run_values shows refused attempts too. A
    // non-empty run_value_error fails without touching the disk.
    e.set_run_value = [this](bool on) -> Status {
      run_values.push_back(on);
      if (!run_value_error.empty()) return fail(run_value_error);
      return set_run_value(on, autostart_paths);
    };
    e.set_run_value_at_first_start = [this]() -> Status {
      run_values.push_back(true);
      if (!run_value_error.empty()) return fail(run_value_error);
      return set_run_value_at_first_start(autostart_paths);
    };
    e.autostart_in_force = [this]() -> std::optional<bool> { return autostart_in_force(autostart_paths); };
    e.os_name = [] { return std::string("Test OS 1"); };
    // Captures the gate by shared pointer rather than this, unlike the other members, so a late
    // sleeper still has a live gate.
    e.sleep = [g = gate](std::chrono::milliseconds d) { g->sleep(d); };
    return e;
  }

  // The application, connected to the shell, not yet set up.
  App& make() {
    // Replaces any earlier App. The commands are connected before setup runs.
    app = std::make_unique<App>(shell, services, env());
    connect_app(*app);
    return *app;
  }
  Status start() {
    make();
    return setup(*app);
  }

  std::filesystem::path settings_path() const {
    return dir.path() / "config" / "net.jvw.auro" / "settings.json";
  }
  void write_settings_file(const std::string& text) const {
    std::filesystem::create_directories(settings_path().parent_path());
    std::ofstream(settings_path(), std::ios::binary) << text;
  }
  nlohmann::json settings_file() const { return nlohmann::json::parse(read_text(settings_path())); }
  // The settings held in memory, which can hold changes the file does not have yet.
  nlohmann::json settings() const { return app->auro().settings.copy(); }

  // Events of one name, in order.
  std::vector<nlohmann::json> events_named(const std::string& name) {
    // Queued events are delivered first, so none are missed.
    shell.run_pending();
    std::vector<nlohmann::json> out;
    for (const auto& e : shell.events) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }

  // Declared first, so it exists when the constructor body reads it and is removed after every
  // other member.
  TempDir dir;
  std::map<std::string, std::string> vars;
  bool hidden = false;
  std::vector<bool> run_values;
  std::string run_value_error;
  AutostartPaths autostart_paths;
  Services services;
  std::shared_ptr<SleepGate> gate = std::make_shared<SleepGate>();
  // Declared before app, so the shell the App is built on outlives it.
  shell::FakeShell shell{app_context()};
  std::unique_ptr<App> app;
};

}  // namespace auro::test
