/*
 * Stands in for the windowing toolkit behind Shell: windows, tray, shortcuts, monitor and task
 * posting are in-memory state that tests set and inspect. Each FakeWindow call is appended to
 * `operations` and fails when its name is in `failing`. Size, position and close changes go
 * through the shell, so Shell's dispatch_* handlers see events as they would with a toolkit.
 * Posted tasks queue under a mutex and run on whichever thread calls run_pending, wait_and_run or
 * call_text, which feeds a message to handle_message and pumps the queue until an answer arrives
 * or time runs out.
 */
#include "shell/fake_shell.h"

namespace auro::shell {

FakeWindow::FakeWindow(FakeShell& shell, WindowOptions options)
    : shell_(shell), options_(std::move(options)) {
  visible = options_.visible;
  // A window created hidden never starts focused, whatever the options ask.
  focused = options_.visible && options_.focused;
  on_top = options_.always_on_top;
  // Size and position keep their defaults unless the options give them.
  if (options_.inner_size) {
    size = {static_cast<std::uint32_t>(options_.inner_size->width),
            static_cast<std::uint32_t>(options_.inner_size->height)};
  }
  if (options_.position) {
    position = {static_cast<std::int32_t>(options_.position->x), static_cast<std::int32_t>(options_.position->y)};
  }
  page_url = "auro://localhost/" + options_.page;
}

Status FakeWindow::record(const char* name) {
  // The name is logged before the failure check, so a failed operation still appears in
  // `operations`.
  operations.emplace_back(name);
  if (failing.contains(name)) return fail(std::string("window operation failed: ") + name);
  return {};
}

Status FakeWindow::show() {
  if (auto s = record("show"); !s) return s;
  visible = true;
  return {};
}
Status FakeWindow::hide() {
  if (auto s = record("hide"); !s) return s;
  visible = false;
  focused = false;
  return {};
}
Status FakeWindow::minimize() {
  if (auto s = record("minimize"); !s) return s;
  minimized = true;
  return {};
}
Status FakeWindow::unminimize() {
  if (auto s = record("unminimize"); !s) return s;
  minimized = false;
  return {};
}
Status FakeWindow::set_focus() {
  if (auto s = record("set_focus"); !s) return s;
  focused = true;
  return {};
}
Status FakeWindow::close() {
  if (auto s = record("close"); !s) return s;
  shell_.request_close(options_.label);  // may destroy *this
  return {};
}
Status FakeWindow::reload() {
  if (auto s = record("reload"); !s) return s;
  shell_.reloads.push_back(options_.label);
  return {};
}
Result<bool> FakeWindow::is_visible() {
  if (auto s = record("is_visible"); !s) return fail(s.error());
  return visible;
}
Result<PhysicalPosition> FakeWindow::outer_position() {
  if (auto s = record("outer_position"); !s) return fail(s.error());
  return position;
}
Result<PhysicalSize> FakeWindow::inner_size() {
  if (auto s = record("inner_size"); !s) return fail(s.error());
  return size;
}
Status FakeWindow::set_inner_size(PhysicalSize new_size) {
  if (auto s = record("set_inner_size"); !s) return s;
  // Goes through the shell, which stores the size and raises Resized only when it changes.
  shell_.resize_window(options_.label, new_size);
  return {};
}
Status FakeWindow::set_outer_position(PhysicalPosition new_position) {
  if (auto s = record("set_outer_position"); !s) return s;
  shell_.move_window(options_.label, new_position);
  return {};
}
Status FakeWindow::set_ignore_cursor_events(bool ignore) {
  if (auto s = record("set_ignore_cursor_events"); !s) return s;
  ignore_cursor = ignore;
  return {};
}
Status FakeWindow::set_always_on_top(bool value) {
  if (auto s = record("set_always_on_top"); !s) return s;
  on_top = value;
  return {};
}
Status FakeWindow::raise() {
  if (auto s = record("raise"); !s) return s;
  ++raises;
  return {};
}
// Dragging has no state here; only the record and its possible failure remain.
Status FakeWindow::start_dragging() { return record("start_dragging"); }
Status FakeWindow::start_resize_dragging(ResizeDirection) { return record("start_resize_dragging"); }
Status FakeWindow::toggle_maximize() {
  if (auto s = record("toggle_maximize"); !s) return s;
  maximized = !maximized;
  return {};
}

FakeShell::FakeShell(const config::Context& context) : Shell(context) {}

FakeShell::~FakeShell() { wait_for_tasks(); }

Result<Window*> FakeShell::create_window(const WindowOptions& options) {
  // A label in failing_windows fails before the duplicate check; the returned pointer is owned by
  // windows_.
  if (failing_windows.contains(options.label)) return fail("failed to create window " + options.label);
  if (windows_.contains(options.label)) {
    return fail("a window with the label `" + options.label + "` already exists");
  }
  auto w = std::make_unique<FakeWindow>(*this, options);
  Window* raw = w.get();
  windows_.emplace(options.label, std::move(w));
  return raw;
}

Window* FakeShell::window(std::string_view label) { return fake_window(label); }

FakeWindow* FakeShell::fake_window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<std::optional<Monitor>> FakeShell::primary_monitor() {
  if (monitor_fails) return fail("monitor query failed");
  // An empty `monitor` succeeds with no monitor, unlike monitor_fails.
  return monitor;
}

Status FakeShell::create_tray(const TrayOptions& options) {
  if (tray_fails) return fail("failed to create the tray icon");
  // A tray without icon pixels is refused, as is any tray while tray_fails is set.
  if (options.icon_rgba.empty()) return fail("the tray icon has no image");
  tray = options;
  tray_tooltip = options.tooltip;
  return {};
}

Status FakeShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  if (!tray || tray->id != tray_id) return fail("no tray icon " + std::string(tray_id));
  tray_tooltip = text;
  return {};
}

Status FakeShell::register_shortcut(const Shortcut& shortcut) {
  if (taken_shortcuts.contains(shortcut.id())) return fail("the shortcut is taken");
  shortcuts.push_back(shortcut);
  return {};
}

void FakeShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  // Notifies after the lock is released, so a woken wait_and_run can take the mutex at once.
  queued_.notify_all();
}

void FakeShell::exit(int code) { exit_code = code; }

Status FakeShell::restart() {
  ++restarts;
  // Each attempt is counted, and every attempt fails.
  return fail("restart is not possible in the fake shell");
}

void FakeShell::run_pending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock so a task may post more; those run in this same loop before it
    // returns.
    task();
  }
}

bool FakeShell::wait_and_run(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    // The predicate covers tasks queued before the wait and spurious wakeups; false means the
    // timeout passed with nothing queued.
    if (!queued_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
  }
  run_pending();
  return true;
}

std::string FakeShell::call_text(std::string_view label, const nlohmann::json& message,
                                 std::chrono::milliseconds timeout) {
  // Shared so the answer callback stays valid if it runs after this call has given up.
  auto answer = std::make_shared<std::optional<std::string>>();
  const FakeWindow* w = fake_window(label);
  // A call counts as local when the window is unknown or its page_url is still on the embedded
  // origin; a window whose page_url is elsewhere is not local.
  const bool local = !w || w->page_url.starts_with("auro://localhost/");
  handle_message(label, local, message,
                 [answer](nlohmann::ordered_json a) { *answer = wire_text(a); });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tasks already queued run first; then the loop waits for more until the answer is set or the
  // deadline passes, and the text "null" is returned when none came.
  run_pending();
  while (!*answer && std::chrono::steady_clock::now() < deadline) {
    wait_and_run(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
  }
  return answer->value_or("null");
}

nlohmann::json FakeShell::call(std::string_view label, const nlohmann::json& message,
                               std::chrono::milliseconds timeout) {
  return nlohmann::json::parse(call_text(label, message, timeout));
}

std::string FakeShell::invoke_text(std::string_view label, std::string_view cmd, nlohmann::json args) {
  return call_text(label, {{"kind", "invoke"}, {"cmd", cmd}, {"args", std::move(args)}});
}

nlohmann::json FakeShell::invoke(std::string_view label, std::string_view cmd, nlohmann::json args) {
  // Wraps the arguments in the envelope a page sends: {"kind": "invoke", "cmd": ..., "args": ...}.
  return call(label, {{"kind", "invoke"}, {"cmd", cmd}, {"args", std::move(args)}});
}

bool FakeShell::request_close(std::string_view label) {
  FakeWindow* w = fake_window(label);
  if (!w) return false;
  // When the CloseRequested dispatch returns true, the window stays and true is returned;
  // otherwise Destroyed is sent and the window is removed.
  if (dispatch_window_event(*w, WindowEventKind::CloseRequested)) return true;
  dispatch_window_event(*w, WindowEventKind::Destroyed);
  destroy_window(std::string(label));
  return false;
}

void FakeShell::destroy_window(const std::string& label) {
  // Destroyed later, like a toolkit does: the caller may still be inside it.
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The window leaves windows_ at once, so lookups miss it. The object lives on inside the posted
  // empty task and is deleted only when that task runs, after the caller, such as
  // FakeWindow::close, has returned.
  std::shared_ptr<FakeWindow> doomed(it->second.release());
  windows_.erase(it);
  post([doomed] {});
}

void FakeShell::move_window(std::string_view label, PhysicalPosition position) {
  FakeWindow* w = fake_window(label);
  if (!w || w->position == position) return;
  w->position = position;
  dispatch_window_event(*w, WindowEventKind::Moved);
}

void FakeShell::resize_window(std::string_view label, PhysicalSize size) {
  FakeWindow* w = fake_window(label);
  if (!w || w->size == size) return;
  w->size = size;
  dispatch_window_event(*w, WindowEventKind::Resized);
}

void FakeShell::press(const Shortcut& shortcut) {
  for (const Shortcut& s : shortcuts) {
    // Only registered shortcuts react; a match sends Pressed then Released, as one key press.
    if (s == shortcut) {
      dispatch_shortcut(shortcut, ShortcutState::Pressed);
      dispatch_shortcut(shortcut, ShortcutState::Released);
      return;
    }
  }
}

void FakeShell::click_tray_item(std::string_view item_id) {
  // Tray clicks are ignored until create_tray has succeeded.
  if (tray) dispatch_tray_menu(item_id);
}

void FakeShell::click_tray_icon() {
  if (tray) dispatch_tray_icon(TrayIconEvent::LeftClick);
}

void FakeShell::set_tray_host(bool present) {
  if (tray_host == present) return;
  tray_host = present;
  dispatch_tray_host(present);
}

void FakeShell::end_page_process(const std::string& detail) {
  std::vector<std::string> labels;
  // Labels are copied first because a PageEnded handler may close windows and change windows_
  // during iteration; each label is looked up again and skipped if gone.
  for (const auto& [label, window] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    if (FakeWindow* w = fake_window(label)) dispatch_window_event(*w, WindowEventKind::PageEnded, detail);
  }
}

void FakeShell::finish_page_load(std::string_view label) {
  if (FakeWindow* w = fake_window(label)) dispatch_window_event(*w, WindowEventKind::PageLoaded);
}

void FakeShell::deliver(std::string_view label, std::string_view event,
                        const EventPayload& payload) {
  // An empty label is recorded without a window check; the wire text is kept beside the payload.
  if (!label.empty() && !fake_window(label)) return;  // no such window: dropped
  events.push_back({std::string(label), std::string(event), payload, wire_text(payload)});
}

}  // namespace auro::shell
