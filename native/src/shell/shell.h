// The desktop shell: windows found by label, their web views, IPC commands and
// events, tray icon, global shortcuts and process restart. Two backends share
// this interface: GtkShell (GTK 3 + WebKitGTK, shell/gtk_shell.h) and FakeShell
// (no display, shell/fake_shell.h), so the application's own logic is tested
// without a display.
//
// Threading: everything here runs on the main thread, except emit, emit_to and
// post, which may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/context.h"
#include "shell/command_table.h"
#include "shell/shortcut.h"
#include "util/events.h"
#include "util/result.h"

namespace auro::shell {

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalSize {
  double width = 0, height = 0;
};
struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};
struct Monitor {
  PhysicalPosition position;  // of the whole monitor, not its work area
  PhysicalSize size;
  double scale_factor = 1.0;
  // What panels and docks leave free; the whole monitor when the desktop
  // reserves nothing.
  PhysicalRect work_area{};
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string label{};  // "main", "overlay", "notice"
  // A page of the embedded assets, with an optional query: "index.html",
  // "notice.html?v=1.2.0". Loaded as auro://localhost/<page>.
  std::string page{};
  std::string title{};
  std::optional<LogicalSize> inner_size{};
  std::optional<LogicalSize> min_size{};
  // Outer top-left corner on the screen; the toolkit's choice when absent.
  std::optional<LogicalPosition> position{};
  bool center = false;
  bool decorations = true;
  bool transparent = false;  // the window and its web view
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  // Take the focus when first shown. A window made with false is shown
  // without taking the keyboard focus from the window in front.
  bool focused = true;
  bool visible = true;
  std::optional<Rgba> background{};  // window and web view
  // The shell draws the page's background embers over the web view; the
  // page describes them through its `embers` message handler.
  bool embers = false;
  // The extra browser arguments (AURO_CDP_PORT). On Linux only a
  // "--remote-debugging-port=<number>" in it matters: it opens the WebKit
  // inspector server on 127.0.0.1:<number>.
  std::optional<std::string> browser_args{};
};

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };
// "East", "SouthEast", ... (the page-side names); nothing for another text.
std::optional<ResizeDirection> resize_direction_from(std::string_view name);

// Operations on one window. Every operation can fail (the window is going
// away); a failure is an error text, never an exception. A Window pointer is
// valid until that window is destroyed; look windows up by label rather than
// keeping pointers.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // A close request: window-event handlers may prevent it; otherwise the
  // window is destroyed.
  virtual Status close() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  // true: clicks pass through the window to the windows below it.
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  // Keeps an always-on-top window above others (a restack); no effect otherwise.
  virtual Status raise() = 0;
  virtual Status start_dragging() = 0;
  virtual Status start_resize_dragging(ResizeDirection direction) = 0;
  virtual Status toggle_maximize() = 0;
  // Loads the window's page again from the address it was created with;
  // after its web process ended, this starts a new one.
  virtual Status reload() = 0;
};

// PageEnded: the web process that drew the window's page ended (it crashed
// or went over its memory limit); the window stays blank until reload().
// PageLoaded: the window's page finished loading without an error (its web
// process is up and has drawn it).
enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, PageEnded, PageLoaded };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  std::string label;
  // PageEnded: why the web process ended, in words for the log.
  std::string detail{};
};
// Return true to prevent a close request; ignored for other events.
using WindowEventHandler = std::function<bool(Window& window, const WindowEvent& event)>;

struct TrayMenuItem {
  std::string id;
  std::string text;
};
struct TrayOptions {
  std::string id = "main";
  std::string tooltip{};
  std::vector<TrayMenuItem> menu{};
  int icon_width = 0, icon_height = 0;
  std::span<const std::uint8_t> icon_rgba{};  // width * height * 4 bytes; empty fails
};
// The tray icon itself was activated (on Linux: the indicator's secondary
// activation, which hosts give to a left or middle click).
enum class TrayIconEvent { LeftClick };

using TrayMenuHandler = std::function<void(std::string_view item_id)>;
using TrayIconHandler = std::function<void(TrayIconEvent event)>;
// `present`: what tray_host_present() answers now.
using TrayHostHandler = std::function<void(bool present)>;
using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

class Shell : public EventSink {
 public:
  explicit Shell(const config::Context& context);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const config::Context& context() const { return context_; }

  // --- IPC. Register commands before the event loop starts.
  // The application's own commands (names without "plugin:").
  CommandTable& commands() { return app_commands_; }
  // Framework commands, keyed "plugin:<plugin>|<command>". The shell registers
  // app version/name/identifier, the window operations that the capability
  // grants, and process restart; other plugins (the updater) add theirs.
  CommandTable& framework_commands() { return framework_commands_; }

  // --- Handlers (set once, before the event loop starts).
  void on_window_event(WindowEventHandler handler) { window_handler_ = std::move(handler); }
  void on_tray_menu(TrayMenuHandler handler) { tray_menu_handler_ = std::move(handler); }
  void on_tray_icon(TrayIconHandler handler) { tray_icon_handler_ = std::move(handler); }
  // Hears a tray host come and go (and the first answer the shell finds).
  void on_tray_host(TrayHostHandler handler) { tray_host_handler_ = std::move(handler); }
  void on_shortcut(ShortcutHandler handler) { shortcut_handler_ = std::move(handler); }

  // --- Windows.
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  // nullptr when there is no window with that label.
  virtual Window* window(std::string_view label) = 0;
  // The primary monitor (on X11 without a configured primary: the first one);
  // nothing when there is no monitor.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // --- Tray.
  virtual Status create_tray(const TrayOptions& options) = 0;
  virtual Status set_tray_tooltip(std::string_view tray_id, std::string_view text) = 0;
  // Whether a tray host would show the icon now: a StatusNotifier host is
  // registered on the session bus. False without a bus or a watcher.
  // Main thread; may wait briefly for the bus. A host can register or go at
  // any time (at sign-in the panel often starts after the program): the
  // tray-host handler hears each change.
  virtual bool tray_host_present() = 0;

  // --- Global shortcuts. Fails when the key is taken or unknown.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;

  // --- Event loop and process.
  // Runs `task` on the main thread later, in posting order. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  // Releases the single-instance claim and replaces the process with a fresh
  // start of the same executable and arguments; returns only on failure.
  virtual Status restart() = 0;

  // --- EventSink: to every window, or to one label. Any thread.
  void emit(std::string_view event, const EventPayload& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const EventPayload& payload) override;

  // One message from a page (the JSON that the page posted), judged and
  // dispatched; `reply` receives {"ok": value} or {"err": text} exactly once,
  // on the main thread. `local_page`: the window shows auro://localhost.
  // An argument or payload nested deeper than kMaxJsonDepth levels is
  // refused before anything copies it.
  void handle_message(std::string_view label, bool local_page, const nlohmann::json& message,
                      std::function<void(nlohmann::ordered_json)> reply);

 protected:
  // Backends deliver an event to the pages of the windows (all when `label`
  // is empty) on the main thread.
  virtual void deliver(std::string_view label, std::string_view event,
                       const EventPayload& payload) = 0;

  // Backends report their native events through these (main thread).
  bool dispatch_window_event(Window& window, WindowEventKind kind, std::string detail = {});
  void dispatch_tray_menu(std::string_view item_id);
  void dispatch_tray_icon(TrayIconEvent event);
  void dispatch_tray_host(bool present);
  void dispatch_shortcut(const Shortcut& shortcut, ShortcutState state);

  // Blocks until no task command is running; backends call it first in their
  // destructor, since a running task posts its answer through the backend.
  void wait_for_tasks();

 private:
  void run_command(const CommandTable::Entry& entry, Invocation call,
                   std::function<void(nlohmann::ordered_json)> reply);
  void register_framework_commands();

  const config::Context& context_;
  CommandTable app_commands_;
  CommandTable framework_commands_;
  WindowEventHandler window_handler_;
  TrayMenuHandler tray_menu_handler_;
  TrayIconHandler tray_icon_handler_;
  TrayHostHandler tray_host_handler_;
  ShortcutHandler shortcut_handler_;
  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  int active_tasks_ = 0;
};

// The JSON text that carries an answer or a payload to a page: compact, with
// members in their stored order. Invalid UTF-8 is replaced, never thrown.
std::string wire_text(const nlohmann::ordered_json& value);

// The JavaScript that hands one event to a page: window.__auroDispatch(event, payload).
// Invalid UTF-8 in the payload is replaced, never thrown.
std::string dispatch_script(std::string_view event, const EventPayload& payload);

}  // namespace auro::shell
