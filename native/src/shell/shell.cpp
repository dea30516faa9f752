/*
 * Implements the backend-independent half of Shell. It registers the built-in framework commands,
 * turns page messages into judged Invocations, queues events and forwards native events to the
 * application's handlers. handle_message validates a message, asks context_.authority.judge,
 * bounds JSON depth, and picks a CommandTable by the "plugin:" prefix. run_command answers Sync
 * entries at once and runs the others on detached threads. Those threads post their answers back
 * to the main thread and are counted in active_tasks_ under tasks_mutex_, so wait_for_tasks can
 * block until every one has posted.
 */
#include "shell/shell.h"

#include <pthread.h>

#include <array>
#include <exception>
#include <thread>

#include "report/log.h"
#include "util/json_depth.h"

namespace auro::shell {
namespace {

using json = nlohmann::json;
// Answers and events keep their members' order (see EventPayload).
using ojson = nlohmann::ordered_json;

// The {"ok": value} envelope that every successful reply carries.
ojson ok(ojson value) { return ojson{{"ok", std::move(value)}}; }
// The {"err": text} envelope that every refused or failed request carries.
ojson err(std::string text) { return ojson{{"err", std::move(text)}}; }

// Accepts only ASCII letters, digits, '-', '/', ':' and '_'. "app:ready" passes, while "" and "a
// b" fail.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The pointer points into message and is valid only while message lives. A member that is missing
// or not a string both give nullptr, so {"kind": 5} counts as invalid.
const std::string* string_member(const json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<ResizeDirection> resize_direction_from(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ResizeDirection>, 8> kNames{{
      {"East", ResizeDirection::East},
      {"North", ResizeDirection::North},
      {"NorthEast", ResizeDirection::NorthEast},
      {"NorthWest", ResizeDirection::NorthWest},
      {"South", ResizeDirection::South},
      {"SouthEast", ResizeDirection::SouthEast},
      {"SouthWest", ResizeDirection::SouthWest},
      {"West", ResizeDirection::West},
  }};
  // Exact, case-sensitive match over the eight names, so "east" gives nothing.
  for (const auto& [n, d] : kNames) {
    if (n == name) return d;
  }
  return std::nullopt;
}

std::string wire_text(const nlohmann::ordered_json& value) {
  // Compact output with non-ASCII kept as is. Invalid UTF-8 becomes U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string dispatch_script(std::string_view event, const EventPayload& payload) {
  // The event name goes through wire_text as a JSON string, so quotes and backslashes are escaped.
  // The leading && makes the script do nothing on a page that never defined __auroDispatch.
  return "window.__auroDispatch && window.__auroDispatch(" + wire_text(ojson(std::string(event))) + ", " +
         wire_text(payload) + ");";
}

Shell::Shell(const config::Context& context) : context_(context) { register_framework_commands(); }

Shell::~Shell() = default;

void Shell::register_framework_commands() {
  auto& t = framework_commands_;
  // These read context_ at each call. context_ is a reference, so the Context must outlive the
  // Shell.
  t.add("plugin:app|version", CommandMode::Sync,
        [this](const Invocation&) -> Result<json> { return context_.package.version.text(); });
  t.add("plugin:app|name", CommandMode::Sync,
        [this](const Invocation&) -> Result<json> { return context_.package.name; });
  t.add("plugin:app|identifier", CommandMode::Sync,
        [this](const Invocation&) -> Result<json> { return context_.config.identifier; });

  // Window operations act on the calling window.
  const auto on_window = [this](Status (*op)(Window&)) {
    // Looks the window up by the caller's label on every call instead of holding a Window pointer,
    // which dies with its window.
    return [this, op](const Invocation& call) -> Result<json> {
      Window* w = window(call.window);
      if (!w) return fail("window not found: " + call.window);
      if (auto s = op(*w); !s) return fail(s.error());
      return json(nullptr);
    };
  };
  t.add("plugin:window|minimize", CommandMode::Sync, on_window([](Window& w) { return w.minimize(); }));
  t.add("plugin:window|close", CommandMode::Sync, on_window([](Window& w) { return w.close(); }));
  t.add("plugin:window|start_dragging", CommandMode::Sync,
        on_window([](Window& w) { return w.start_dragging(); }));
  t.add("plugin:window|internal_toggle_maximize", CommandMode::Sync,
        on_window([](Window& w) { return w.toggle_maximize(); }));
  t.add("plugin:window|start_resize_dragging", CommandMode::Sync,
        [this](const Invocation& call) -> Result<json> {
          auto value = arg_text(call, "direction");
          if (!value) return fail(value.error());
          // An unknown direction is refused before any window lookup.
          const auto direction = resize_direction_from(*value);
          if (!direction) {
            return fail(argument_error(call.command, "direction", "unknown direction " + *value));
          }
          Window* w = window(call.window);
          if (!w) return fail("window not found: " + call.window);
          if (auto s = w->start_resize_dragging(*direction); !s) return fail(s.error());
          return json(nullptr);
        });
  t.add("plugin:process|restart", CommandMode::Sync, [this](const Invocation&) -> Result<json> {
    auto s = restart();  // returns only when the restart failed
    if (!s) return fail(s.error());
    return json(nullptr);
  });
}

void Shell::emit(std::string_view event, const EventPayload& payload) {
  // The event and payload are copied into the task because the caller's views may not outlive the
  // posted work. An empty label makes deliver reach every window.
  post([this, e = std::string(event), p = payload] { deliver("", e, p); });
}

void Shell::emit_to(std::string_view label, std::string_view event, const EventPayload& payload) {
  if (label.empty()) return;  // an empty label would mean "everyone" to deliver()
  post([this, l = std::string(label), e = std::string(event), p = payload] { deliver(l, e, p); });
}

void Shell::handle_message(std::string_view label, bool local_page, const nlohmann::json& message,
                           std::function<void(nlohmann::ordered_json)> reply) {
  // Every path below calls reply exactly once and then returns.
  if (!message.is_object()) return reply(err("invalid IPC message"));
  const std::string* kind = string_member(message, "kind");
  if (!kind) return reply(err("invalid IPC message"));

  Invocation call;
  call.window = std::string(label);
  if (*kind == "emit") {
    const std::string* event = string_member(message, "event");
    const auto to = message.find("to");
    // A "to" member set to null counts as a broadcast. Targeted and broadcast emits are judged as
    // two distinct commands.
    const bool targeted = to != message.end() && !to->is_null();
    const std::string command = targeted ? "plugin:event|emit_to" : "plugin:event|emit";
    // Judged before the event name is checked, so a page without the grant always gets the ACL
    // refusal.
    if (auto s = context_.authority.judge(command, label, local_page); !s) return reply(err(s.error()));
    if (!event || !valid_event_name(*event)) return reply(err("invalid event name"));
    // Requiring a non-empty string matters because emit_to silently drops an empty label.
    if (targeted && (!to->is_string() || to->get<std::string>().empty())) {
      return reply(err(argument_error(command, "to", "expected a window label")));
    }
    // Bounded before the copy below, which recurses once per level.
    const auto given = message.find("payload");
    if (given != message.end() && nested_deeper_than(*given, kMaxJsonDepth)) {
      return reply(err("invalid payload for event `" + *event + "`: nested deeper than " +
                       std::to_string(kMaxJsonDepth) + " levels"));
    }
    // A missing payload becomes null. Converting to ordered_json copies the whole tree.
    const ojson payload = given == message.end() ? ojson(nullptr) : ojson(*given);
    if (targeted) {
      emit_to(to->get<std::string>(), *event, payload);
    } else {
      emit(*event, payload);
    }
    // The page gets its answer once the event is queued, before any window receives it.
    return reply(ok(nullptr));
  }
  if (*kind == "invoke") {
    const std::string* cmd = string_member(message, "cmd");
    if (!cmd) return reply(err("invalid IPC message"));
    call.command = *cmd;
  } else if (*kind == "window") {
    const std::string* op = string_member(message, "op");
    if (!op) return reply(err("invalid IPC message"));
    // A "window" message is shorthand: op "minimize" becomes "plugin:window|minimize" and is
    // judged like any invoke.
    call.command = "plugin:window|" + *op;
  } else {
    return reply(err("invalid IPC message"));
  }
  if (auto s = context_.authority.judge(call.command, label, local_page); !s) {
    return reply(err(s.error()));
  }
  const auto args = message.find("args");
  // Missing or null args become an empty object, so handlers always see an object.
  if (args == message.end() || args->is_null()) {
    call.args = json::object();
  } else if (args->is_object()) {
    // Each argument may nest as deeply as a page's payload; bounded before
    // the copy, which recurses once per level.
    if (nested_deeper_than(*args, kMaxJsonDepth + 1)) {
      return reply(err("invalid args for command `" + call.command + "`: nested deeper than " +
                       std::to_string(kMaxJsonDepth) + " levels"));
    }
    call.args = *args;
  } else {
    return reply(err("invalid args for command `" + call.command + "`: expected an object"));
  }
  // The table is chosen by prefix. A "plugin:" name never reaches an application command, and an
  // unprefixed name never reaches a framework command.
  const CommandTable& table =
      call.command.starts_with("plugin:") ? framework_commands_ : app_commands_;
  const CommandTable::Entry* entry = table.find(call.command);
  if (!entry) return reply(err(unknown_command(call.command)));
  run_command(*entry, std::move(call), std::move(reply));
}

void Shell::run_command(const CommandTable::Entry& entry, Invocation call,
                        std::function<void(nlohmann::ordered_json)> reply) {
  // No exception leaves a command: it becomes the call's error.
  const auto invoke = [](const CommandHandler& handler, const Invocation& c) -> ojson {
    try {
      auto r = handler(c);
      return r ? ok(std::move(*r)) : err(std::move(r.error()));
    } catch (const std::exception& e) {
      log_line("panic in command " + c.command + ": " + e.what());
      return err("command " + c.command + " failed: " + e.what());
    } catch (...) {
      log_line("panic in command " + c.command);
      return err("command " + c.command + " failed");
    }
  };
  if (entry.mode == CommandMode::Sync) return reply(invoke(entry.handler, call));

  // The handler is copied because the entry stays in its table while the thread outlives this
  // call.
  CommandHandler handler = entry.handler;
  {
    std::lock_guard lock(tasks_mutex_);
    // The count rises before the thread exists, so wait_for_tasks cannot see zero while a task is
    // starting.
    ++active_tasks_;
  }
  try {
    std::thread([this, invoke, handler = std::move(handler), call = std::move(call),
                 reply]() mutable {
      pthread_setname_np(pthread_self(), "ipc-task");
      ojson answer = invoke(handler, call);
      // Posting makes reply run on the main thread, as handle_message promises. The post happens
      // before the decrement, so wait_for_tasks returns only after every answer has gone through
      // the backend.
      post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
      std::lock_guard lock(tasks_mutex_);
      // Waiters are woken only when the last task finishes.
      if (--active_tasks_ == 0) tasks_done_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      // std::thread throws system_error when no thread can start. The count is undone and the
      // error is answered at once.
      std::lock_guard lock(tasks_mutex_);
      --active_tasks_;
    }
    reply(err("failed to spawn thread"));
  }
}

void Shell::wait_for_tasks() {
  std::unique_lock lock(tasks_mutex_);
  // The predicate covers spurious wake-ups and a count that is already zero.
  tasks_done_.wait(lock, [this] { return active_tasks_ == 0; });
}

bool Shell::dispatch_window_event(Window& window, WindowEventKind kind, std::string detail) {
  // Without a handler nothing prevents a close request.
  if (!window_handler_) return false;
  try {
    // The handler's true prevents a close; its answer for other event kinds is ignored.
    return window_handler_(window, WindowEvent{kind, window.label(), std::move(detail)});
  } catch (...) {
    // A failure on the main thread ends the process (through the terminate
    // handler, which sees the exception); it never unwinds into the toolkit.
    std::terminate();
  }
}

void Shell::dispatch_tray_menu(std::string_view item_id) {
  // With no handler set, the event is dropped.
  if (!tray_menu_handler_) return;
  try {
    tray_menu_handler_(item_id);
  } catch (...) {
    std::terminate();
  }
}

void Shell::dispatch_tray_icon(TrayIconEvent event) {
  if (!tray_icon_handler_) return;
  try {
    tray_icon_handler_(event);
  } catch (...) {
    std::terminate();
  }
}

void Shell::dispatch_tray_host(bool present) {
  if (!tray_host_handler_) return;
  try {
    tray_host_handler_(present);
  } catch (...) {
    std::terminate();
  }
}

void Shell::dispatch_shortcut(const Shortcut& shortcut, ShortcutState state) {
  // Same pattern as the tray dispatchers: no handler drops the event, and any exception ends the
  // process.
  if (!shortcut_handler_) return;
  try {
    shortcut_handler_(shortcut, state);
  } catch (...) {
    std::terminate();
  }
}

}  // namespace auro::shell
