/*
 * Implements the shell on GTK and WebKitGTK. The constructor builds one web context whose auro
 * scheme is served from the embedded assets. It also installs a fatal-log handler that restarts
 * the process when a web process fails to launch, and starts watching the tray host on the session
 * bus. Windows live in a map keyed by label; events reach them as scripts run only in windows
 * showing local pages. Work from other threads goes through post() as idle callbacks guarded by
 * the weak `alive_` pointer, which the destructor resets before tearing down the bus watch, the
 * tray, the shortcuts, the windows and finally the web context.
 */
#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "report/log.h"
#include "shell/asset_server.h"
#include "shell/gtk_tray.h"
#include "shell/gtk_window.h"
#include "shell/process_restart.h"
#include "util/files.h"

namespace auro::shell {
namespace {

// The scheme handler answers only URIs with this prefix, and deliver() runs scripts only in
// windows whose page starts with it.
constexpr std::string_view kLocalOrigin = "auro://localhost/";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The watcher's IsStatusNotifierHostRegistered, as its Properties.Get
// reply carries it; false for no reply. Takes the reply.
bool host_registered(GVariant* reply) {
  // A null reply means the call failed (no watcher, timeout). The function always consumes the
  // reply, so callers must not touch it afterwards.
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value that is not a boolean counts as no host rather than an error.
  const bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return present;
}

// "--remote-debugging-port=<n>" with a port number; nothing otherwise.
std::optional<std::uint16_t> inspector_port(const std::optional<std::string>& args) {
  if (!args) return std::nullopt;
  constexpr std::string_view kFlag = "--remote-debugging-port=";
  // The flag may sit anywhere, but everything after `=` to the end of the string must be the
  // number: "--remote-debugging-port=9222" gives 9222, while "...=9222 --x" gives nothing because
  // parsing stops at the space.
  const auto at = args->find(kFlag);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view value = std::string_view(*args).substr(at + kFlag.size());
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  // Port 0 and values such as 70000 that parse but exceed 65535 are rejected.
  if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

int launch_restarts_from_environment() {
  // A variable that is absent, non-numeric, has trailing text or is negative yields 0, so a
  // mangled value starts the count afresh.
  const char* value = std::getenv(kLaunchRestartsVariable);
  if (!value) return 0;
  int count = 0;
  const std::string_view text(value);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size() || count < 0) return 0;
  return count;
}

// Children of the process image that ends here are no one's to reap after the
// exec; they go first so that none is left as a zombie (the web process that
// died, the network process, a probe of the updater).
void end_children() {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    // Only numeric /proc entries are processes; names like "self" are skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const auto stat = read_file(entry.path() / "stat");
    if (!stat) continue;
    // "pid (name) state ppid ...": the name may hold anything, the last ")" ends it.
    const auto close = stat->rfind(')');
    // Example: "123 (a) b) S 456 ..." — the last ")" is found, then " S 456" skips the state and
    // reads 456 as the parent.
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat->c_str() + close + 1, " %*c %d", &parent) != 1)
      continue;
    // Only direct children are killed; SIGKILL cannot be caught, so the blocking waitpid returns
    // and reaps each one.
    if (parent != self) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

// Matched by prefix, because the engine's messages carry details after these words.
bool is_web_launch_failure(std::string_view message) {
  return message.starts_with("readPIDFromPeer:") ||
         message.starts_with("Failed to read pid from child process");
}

void on_fatal_message(GtkShell& shell, std::string_view message) {
  // Any other fatal message returns at once, and the default handler then ends the process.
  if (!is_web_launch_failure(message)) return;
  // Printed here because a successful restart execs and the default handler never gets to print
  // it.
  g_printerr("%.*s\n", static_cast<int>(message.size()), message.data());
  shell.restart_after_launch_failure();
}

Status init_toolkit() {
  // Must precede gtk_init_check, which fixes the backend.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X11 display");
  // keybinder is set up only after GTK has opened the display.
  keybinder_init();
  return {};
}

bool is_local_page(std::string_view uri) { return uri.starts_with(kLocalOrigin); }

GtkShell::GtkShell(const config::Context& context, std::vector<std::string> args,
                   std::unique_ptr<SingleInstance> instance, const std::filesystem::path& web_data)
    : Shell(context),
      args_(std::move(args)),
      instance_(std::move(instance)),
      alive_(std::make_shared<GtkShell*>(this)) {
  const std::string data = web_data.string();
  const std::string cache = (web_data / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The context holds the data manager itself, so the local reference is dropped.
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // No destroy notify is given, so the shell must outlive the context; the destructor unrefs the
  // context last.
  webkit_web_context_register_uri_scheme(web_context_, "auro", &GtkShell::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "auro");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "auro");

  // Read before the log handler exists, so a launch failure right away already uses the carried
  // count.
  launch_restarts_ = launch_restarts_from_environment();
  // WebKit logs without a domain. The default handler prints the message
  // and ends the process, so it comes last: reached only when no restart
  // happened.
  fatal_log_handler_ = g_log_set_handler(
      nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
        // The handler receives domain-less error, fatal and recursive messages; on_fatal_message
        // may exec and never return.
        if (message) on_fatal_message(*static_cast<GtkShell*>(self), message);
        g_log_default_handler(domain, level, message, nullptr);
      },
      this);
  // Started here so the first tray-host answer arrives through the main loop once run() starts.
  watch_tray_host();
}

void GtkShell::restart_after_launch_failure() {
  // With kMaxLaunchRestarts at 3, a carried count of 3 logs "4 times in a row" and returns,
  // leaving the default handler to end the process.
  if (launch_restarts_ >= kMaxLaunchRestarts) {
    log_line("the web engine could not start a web process for the pages " +
             std::to_string(launch_restarts_ + 1) + " times in a row; Auro ends");
    return;
  }
  log_line(
      "the web engine could not start a web process for the pages (it ended before it had started) "
      "and ends the program; restarting Auro");
  // Children are reaped before the exec, because the new image could not reap them.
  end_children();
  const std::vector<std::string> env{std::string(kLaunchRestartsVariable) + "=" +
                                     std::to_string(launch_restarts_ + 1)};
  // The next image receives the count plus one; both restart paths return only on failure, so the
  // log line below runs only then.
  const Status s = instance_ ? instance_->restart(args_, env) : exec_self(args_, env);
  log_line("cannot restart Auro: " + s.error());
}

GtkShell::~GtkShell() {
  // Removed first, so a fatal message during teardown never reaches a half-destroyed shell.
  g_log_remove_handler(nullptr, fatal_log_handler_);
  wait_for_tasks();
  // After this, pending idle tasks and D-Bus answers find the weak pointer expired and do nothing.
  alive_.reset();
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (watcher_bus_) {
    g_dbus_connection_signal_unsubscribe(watcher_bus_, watcher_signals_);
    g_object_unref(watcher_bus_);
  }
  tray_.reset();
  // Each accelerator is unbound with the callback it was bound with, before bindings_ frees the
  // Binding objects keybinder points to.
  for (const auto& b : bindings_) {
    keybinder_unbind(b->accelerator.c_str(), &GtkShell::on_shortcut_key);
  }
  // Windows go before the web context they were created from.
  windows_.clear();
  dying_.clear();
  if (web_context_) g_object_unref(web_context_);
}

int GtkShell::run() {
  running_ = true;
  // Blocks until exit() calls gtk_main_quit.
  gtk_main();
  running_ = false;
  return exit_code_;
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  // Outside gtk_main this only records the code.
  if (running_) gtk_main_quit();
}

Status GtkShell::restart() {
  if (instance_) return instance_->restart(args_);
  return exec_self(args_);
}

void GtkShell::post(std::function<void()> task) {
  struct Posted {
    std::weak_ptr<GtkShell*> shell;
    std::function<void()> task;
  };
  // Heap-allocated; the destroy notify frees it after the callback returns G_SOURCE_REMOVE, or
  // when the source is removed unrun.
  auto* posted = new Posted{alive_, std::move(task)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        // Once the shell is gone, the task is skipped but its holder is still freed.
        if (!p->shell.expired()) {
          try {
            // Exceptions must not unwind through the C main loop.
            p->task();
          } catch (...) {
            std::terminate();  // main thread: the terminate handler reports it
          }
        }
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void GtkShell::deliver(std::string_view label, std::string_view event, const EventPayload& payload) {
  // The script is built once and reused for every matching window.
  const std::string script = dispatch_script(event, payload);
  for (auto& [name, window] : windows_) {
    // An empty label broadcasts to all windows.
    if (!label.empty() && name != label) continue;
    if (window->shows_local_page()) window->run_script(script);  // foreign pages hear nothing
  }
}

Result<Window*> GtkShell::create_window(const WindowOptions& options) {
  // Labels are unique; a duplicate fails and leaves the existing window untouched.
  if (windows_.contains(options.label)) {
    return fail("a window with the label `" + options.label + "` already exists");
  }
  // Only the first port seen before any window exists is used; a port requested on a later window
  // is ignored.
  if (const auto port = inspector_port(options.browser_args); port && !inspector_enabled_) {
    // Read by the web process when it starts, so only before the first view.
    if (windows_.empty()) {
      ::setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(*port)).c_str(), 1);
      inspector_enabled_ = true;
    }
  }
  // The map's first entry is the lowest label, not the oldest window; later views relate to it and
  // so share its web process.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view();
  auto window = std::make_unique<GtkWebWindow>(*this, options, web_context_, related, inspector_enabled_);
  // The pointer stays valid until window_destroyed hands the owner to dying_ and the next idle run
  // frees it.
  Window* raw = window.get();
  windows_.emplace(options.label, std::move(window));
  return raw;
}

Window* GtkShell::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::window_destroyed(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Freed later: GTK is still inside this window's destroy signal.
  dying_.push_back(std::move(it->second));
  windows_.erase(it);
  // If two windows die before this runs, the first clear frees both and the second finds dying_
  // empty.
  post([this] { dying_.clear(); });
}

void GtkShell::page_ended(const std::string& label, std::string detail) {
  // The window is looked up again when the task runs, because it may be gone by then.
  post([this, label, detail = std::move(detail)]() mutable {
    if (Window* w = window(label)) dispatch_window_event(*w, WindowEventKind::PageEnded, std::move(detail));
  });
}

void GtkShell::page_loaded(const std::string& label) {
  // Reset at once, so a launch failure after any page loads starts counting from zero.
  launch_restarts_ = 0;
  post([this, label] {
    if (Window* w = window(label)) dispatch_window_event(*w, WindowEventKind::PageLoaded);
  });
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a configured primary output (Xvfb, some setups) still
  // have a first monitor, which is what the user sees as the main one.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  // No monitor at all is an empty result, not an error.
  if (!monitor) return std::optional<Monitor>{};
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  // From the desktop's _NET_WORKAREA (or _GTK_WORKAREAS); the whole monitor
  // when no window manager announces one.
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  // The scale is an integer: a 1280x720 logical monitor at scale 2 becomes 2560x1440 physical,
  // with its position scaled likewise.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{{r.x * scale, r.y * scale},
                        {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
  };
  const PhysicalRect whole = physical(g);
  return std::optional<Monitor>{Monitor{whole.position, whole.size, static_cast<double>(scale), physical(work)}};
}

Status GtkShell::create_tray(const TrayOptions& options) {
  // A successful creation replaces any previous tray icon.
  auto tray = GtkTray::create(*this, options);
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return {};
}

Status GtkShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  // Only the current tray's id is accepted.
  if (!tray_ || tray_->id() != tray_id) return fail("no tray icon " + std::string(tray_id));
  tray_->set_tooltip(text);
  return {};
}

bool GtkShell::tray_host_present() {
  // Synchronous, blocking for up to 1000 ms; the answer is not stored in tray_host_ and does not
  // reach the handler.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // No auto-start: a watcher that is not running means no tray is shown now.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  return host_registered(reply);
}

void GtkShell::watch_tray_host() {
  const auto appeared = [](GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Subscribed before the first question, so a host that registers after
    // the answer is heard of. Anyone may send such a signal; it only makes
    // us ask the watcher.
    if (!self->watcher_bus_) {
      self->watcher_bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
      self->watcher_signals_ = g_dbus_connection_signal_subscribe(
          bus, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection* on, const char*, const char*, const char*, const char* member, GVariant*,
             gpointer data) {
            // Covers both the host-registered and host-unregistered signals.
            if (std::string_view(member).starts_with("StatusNotifierHost")) {
              static_cast<GtkShell*>(data)->ask_tray_host(on);
            }
          },
          self, nullptr);
    }
    self->ask_tray_host(bus);
  };
  // Also called when there is no session bus at all.
  const auto vanished = [](GDBusConnection*, const char*, gpointer data) {
    // A vanished watcher counts as no host, without asking.
    static_cast<GtkShell*>(data)->tray_host_seen(false);
  };
  watcher_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared,
                                    vanished, this, nullptr);
}

void GtkShell::ask_tray_host(GDBusConnection* bus) {
  // Answers come in the order asked; one that comes after the shell has
  // gone is dropped.
  g_dbus_connection_call(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::weak_ptr<GtkShell*>> alive(static_cast<std::weak_ptr<GtkShell*>*>(data));
        const bool present =
            host_registered(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        // The heap weak pointer made for each call is freed by the unique_ptr whether or not the
        // shell still lives.
        if (const auto shell = alive->lock()) (*shell)->tray_host_seen(present);
      },
      new std::weak_ptr<GtkShell*>(alive_));
}

void GtkShell::tray_host_seen(bool present) {
  // Only changes reach the handler; since tray_host_ starts empty, the first answer is always
  // dispatched.
  if (tray_host_ == present) return;
  tray_host_ = present;
  dispatch_tray_host(present);
}

Status GtkShell::register_shortcut(const Shortcut& shortcut) {
  const auto accel = accelerator_of(shortcut);
  if (!accel) return fail("unsupported key code " + std::to_string(shortcut.code));
  // Kept on the heap so the address given to keybinder stays fixed as bindings_ grows; on failure
  // the unique_ptr frees it.
  auto binding = std::make_unique<Binding>(Binding{this, shortcut, *accel});
  if (!keybinder_bind(accel->c_str(), &GtkShell::on_shortcut_key, binding.get())) {
    return fail("the shortcut " + *accel + " is taken");
  }
  bindings_.push_back(std::move(binding));
  return {};
}

void GtkShell::on_shortcut_key(const char*, void* data) {
  auto* b = static_cast<Binding*>(data);
  // X key grabs report the press only.
  b->shell->dispatch_shortcut(b->shortcut, ShortcutState::Pressed);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, void* data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_local_page(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto served = serve_asset(self->context().assets, self->context().config.security_policy,
                            path ? path : "");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize length = served->bytes.size();
  // g_bytes_new copies the data, so `served` may go once the stream exists.
  GBytes* bytes = g_bytes_new(served->bytes.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The CSP header is sent only when the asset has a policy.
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs; the local reference is dropped.
  g_object_unref(response);
}

}  // namespace auro::shell
