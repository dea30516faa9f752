// A shell without a display, for tests of the application's logic: windows
// are records of their state, the tray and the shortcuts are records, events
// are collected, and the test plays the user (close a window, press a hotkey,
// click a tray item) and the pages (send an IPC message).
//
// Threading: like the real shell, everything runs on the test's thread except
// post/emit, which queue work from any thread; run_pending() runs the queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "shell/shell.h"

namespace auro::shell {

class FakeWindow : public Window {
 public:
  FakeWindow(class FakeShell& shell, WindowOptions options);

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status set_focus() override;
  Status close() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_always_on_top(bool on_top) override;
  Status raise() override;
  Status start_dragging() override;
  Status start_resize_dragging(ResizeDirection direction) override;
  Status toggle_maximize() override;
  Status reload() override;

  // State, as a real window would have it.
  const WindowOptions& options() const { return options_; }
  bool visible = false, minimized = false, focused = false, maximized = false;
  bool ignore_cursor = false, on_top = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::string page_url;  // what the web view shows: "auro://localhost/<page>"
  int raises = 0;
  // Every operation by name, in call order ("show", "set_inner_size", ...).
  std::vector<std::string> operations;
  // Operations named here fail with "window operation failed: <name>".
  std::set<std::string> failing;

 private:
  Status record(const char* name);
  FakeShell& shell_;
  WindowOptions options_;
};

struct DeliveredEvent {
  std::string label;  // empty: to every window
  std::string event;
  nlohmann::json payload;
  std::string text;  // the payload's JSON text, as the page's script receives it
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(const config::Context& context);
  ~FakeShell() override;

  Result<Window*> create_window(const WindowOptions& options) override;
  Window* window(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status create_tray(const TrayOptions& options) override;
  Status set_tray_tooltip(std::string_view tray_id, std::string_view text) override;
  bool tray_host_present() override { return tray_host; }
  Status register_shortcut(const Shortcut& shortcut) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  Status restart() override;

  FakeWindow* fake_window(std::string_view label);

  // Runs queued work (posted tasks, event deliveries, task-command answers)
  // until the queue is empty.
  void run_pending();
  // Waits up to `timeout` for queued work to appear, then runs it all.
  bool wait_and_run(std::chrono::milliseconds timeout);

  // A page's message from the window `label`; runs queued work until the
  // answer arrives or `timeout` passes (then the answer is null).
  nlohmann::json call(std::string_view label, const nlohmann::json& message,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The same, giving the answer's JSON text as the page receives it ("null"
  // when no answer came).
  std::string call_text(std::string_view label, const nlohmann::json& message,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // {"kind":"invoke","cmd":cmd,"args":args} from a local page.
  nlohmann::json invoke(std::string_view label, std::string_view cmd,
                        nlohmann::json args = nlohmann::json::object());
  std::string invoke_text(std::string_view label, std::string_view cmd,
                          nlohmann::json args = nlohmann::json::object());

  // The user's actions.
  bool request_close(std::string_view label);  // true when a handler prevented it
  void move_window(std::string_view label, PhysicalPosition position);
  void resize_window(std::string_view label, PhysicalSize size);
  void press(const Shortcut& shortcut);  // a press and a release
  void click_tray_item(std::string_view item_id);
  void click_tray_icon();
  // A tray host registers (true) or goes (false): tray_host changes and, when
  // it differs, the tray-host handler hears, as from the desktop shell.
  void set_tray_host(bool present);
  // The web process that draws every page ends (a renderer crash): each
  // window, in label order, reports PageEnded with `detail`.
  void end_page_process(const std::string& detail = "crashed");
  // The window's page finished loading: it reports PageLoaded.
  void finish_page_load(std::string_view label);

  // What happened.
  std::vector<DeliveredEvent> events;
  std::optional<Monitor> monitor = Monitor{{0, 0}, {1920, 1080}, 1.0, {{0, 0}, {1920, 1040}}};
  bool monitor_fails = false;
  std::optional<TrayOptions> tray;
  std::string tray_tooltip;
  bool tray_fails = false;
  bool tray_host = true;  // whether a desktop tray would show the icon
  std::vector<Shortcut> shortcuts;
  std::set<std::uint32_t> taken_shortcuts;  // ids that "another program" holds
  std::optional<int> exit_code;
  int restarts = 0;
  std::set<std::string> failing_windows;  // labels whose creation fails
  std::vector<std::string> reloads;       // labels of reloaded windows, in order

 protected:
  void deliver(std::string_view label, std::string_view event,
               const EventPayload& payload) override;

 private:
  friend class FakeWindow;
  void destroy_window(const std::string& label);

  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace auro::shell
