// The real shell: GTK 3 windows on the X11 backend, each with a WebKitGTK view
// that loads its page from auro://localhost (the embedded assets). All views
// share one WebKitWebContext (later views are created related to an existing
// one, so they share its web process) and each has its own
// user-content-manager, so every IPC message names its window.
//
// Threading: construct, run and use on the main thread; emit, emit_to and post
// are safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/single_instance.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace auro::shell {

class GtkWebWindow;
class GtkTray;

// Selects the X11 backend (overlays need it; XWayland serves on Wayland) and
// starts GTK. Call once, on the main thread, before constructing GtkShell.
Status init_toolkit();

// True for the application's own pages: auro://localhost/...
bool is_local_page(std::string_view uri);

// The environment variable that carries the count of restarts after a failed
// web process start to the restarted process, and the count at which the
// program stops restarting.
inline constexpr const char* kLaunchRestartsVariable = "AURO_WEB_LAUNCH_RESTARTS";
inline constexpr int kMaxLaunchRestarts = 3;
// Whether a fatal log message is WebKit's launcher giving up on a web process
// that died before it reported itself.
bool is_web_launch_failure(std::string_view message);

class GtkShell : public Shell {
 public:
  // `args`: the process's command line (program name first), used for a
  // restart. `instance`: the single-instance claim, handed to the restarted
  // process (may be null). `web_data`: the folder where the web views keep
  // their storage and cache; WebKit's default would be the data folder named
  // after the program, which is where the program itself is installed.
  GtkShell(const config::Context& context, std::vector<std::string> args,
           std::unique_ptr<SingleInstance> instance, const std::filesystem::path& web_data);
  ~GtkShell() override;

  // Dispatches events until exit(); returns its code.
  int run();

  Result<Window*> create_window(const WindowOptions& options) override;
  Window* window(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status create_tray(const TrayOptions& options) override;
  Status set_tray_tooltip(std::string_view tray_id, std::string_view text) override;
  bool tray_host_present() override;
  Status register_shortcut(const Shortcut& shortcut) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  Status restart() override;

  SingleInstance* instance() { return instance_.get(); }

 protected:
  void deliver(std::string_view label, std::string_view event,
               const EventPayload& payload) override;

 private:
  friend class GtkWebWindow;
  friend class GtkTray;
  static void on_scheme_request(WebKitURISchemeRequest* request, void* self);
  static void on_shortcut_key(const char* keystring, void* data);
  void window_destroyed(const std::string& label);
  // Every view of the web process reports its end; the handler hears of each
  // later, from the event loop, once WebKit is done telling all of them.
  void page_ended(const std::string& label, std::string detail);
  // Like page_ended, for a page that finished loading without an error.
  void page_loaded(const std::string& label);
  // WebKit ends the process from inside its launcher when a web process it
  // is starting dies before it has reported itself (a crash at once, or a
  // kill): a fatal log message that nothing in its API can prevent. The
  // handler sees that message first and restarts the program in place, so
  // that the tray, the shortcuts and the pages come back; after
  // kMaxLaunchRestarts such restarts with no page loaded in between, the
  // process ends as WebKit wants.
  friend void on_fatal_message(GtkShell& shell, std::string_view message);
  void restart_after_launch_failure();
  // The tray host as the StatusNotifier watcher tells: its name on the bus
  // comes and goes, and while it is there its signals say that a host
  // registered or went. Each of these asks the watcher again.
  void watch_tray_host();
  void ask_tray_host(GDBusConnection* bus);
  void tray_host_seen(bool present);

  struct Binding {
    GtkShell* shell;
    Shortcut shortcut;
    std::string accelerator;
  };

  std::vector<std::string> args_;
  std::unique_ptr<SingleInstance> instance_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<GtkWebWindow>> dying_;
  std::unique_ptr<GtkTray> tray_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  bool inspector_enabled_ = false;
  unsigned fatal_log_handler_ = 0;
  // Restarts after a failed web process start, in a row: handed from one
  // process image to the next, back to 0 once a page has loaded.
  int launch_restarts_ = 0;
  unsigned watcher_watch_ = 0;
  GDBusConnection* watcher_bus_ = nullptr;  // while watcher_signals_ is subscribed
  unsigned watcher_signals_ = 0;
  std::optional<bool> tray_host_;  // the last answer the tray-host handler heard
  int exit_code_ = 0;
  bool running_ = false;
  // Work posted from other threads holds a weak reference, so nothing runs
  // against a shell that is gone.
  std::shared_ptr<GtkShell*> alive_;
};

}  // namespace auro::shell
