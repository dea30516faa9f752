/*
 * Registers the IPC commands with the shell's command table. Each body reads its arguments one by
 * one and answers with the first read error, then calls App's services or the settings, window,
 * demo and update-notice functions. Most commands run synchronously through add; update_available
 * and send_feedback are registered as tasks. A command whose Services member is empty is not
 * registered at all.
 */
#include "app/commands.h"

#include "app/demo.h"
#include "app/state_snapshot.h"
#include "app/update_notice.h"
#include "app/windows.h"
#include "audio/target.h"
#include "report/report.h"
#include "settings/settings.h"

namespace auro {
namespace {

using nlohmann::json;
using shell::arg_bool;
using shell::arg_optional_text;
using shell::arg_text;
using shell::arg_value;
using shell::CommandMode;
using shell::Invocation;

// Answers for bodies without a result.
Result<json> done() { return json(nullptr); }

// Changes the autostart entry first and records the value only when that succeeded, so a failed
// write leaves both the stored setting and the settings file unchanged.
Status set_autostart(App& app, bool on) {
  if (auto s = app.env.set_run_value(on); !s) return s;
  // The setting is changed through update and written to disk straight after.
  app.auro().settings.update([&](json& s) { s[keys::kAutostart] = on; });
  write_settings(app.auro());
  return {};
}

}  // namespace

void register_commands(shell::CommandTable& table, App& app) {
  // Answers stay ordered JSON up to the page: records keep their declared
  // member order.
  const auto add = [&](std::string name, shell::CommandHandler body) {
    // Every command added through this helper runs in Sync mode; the two tasks below call
    // table.add themselves.
    table.add(std::move(name), CommandMode::Sync, std::move(body));
  };
  const Services& svc = app.services;
  // The shell is handed to save_settings as its event sink.
  EventSink& events = app.shell;

  add("get_state", [&app](const Invocation&) -> Result<nlohmann::ordered_json> { return state_snapshot(app); });

  add("save_settings", [&app, &events](const Invocation& c) -> Result<json> {
    auto settings = arg_value(c, "settings");
    if (!settings) return fail(settings.error());
    save_settings(app.auro(), *settings, events);
    return done();
  });

  // Registered only when a language switch is connected; the value must read as JSON and then as a
  // Lang, and the second failure names the lang argument.
  if (svc.switch_language) {
    add("set_language", [&app](const Invocation& c) -> Result<json> {
      auto value = arg_value(c, "lang");
      if (!value) return fail(value.error());
      auto lang = lang_from_json(*value);
      if (!lang) return fail(shell::argument_error(c.command, "lang", lang.error()));
      app.services.switch_language(app, *lang);
      return done();
    });
  }

  if (svc.list_sources) {
    add("list_sources", [&app](const Invocation&) -> Result<nlohmann::ordered_json> { return app.services.list_sources(app); });
  }
  if (svc.list_devices) {
    add("list_devices", [&app](const Invocation&) -> Result<nlohmann::ordered_json> { return app.services.list_devices(app); });
  }

  if (svc.begin_listening) {
    // The target is read here, once; what goes down to the capture is the
    // Target itself.
    add("start_listening", [&app](const Invocation& c) -> Result<json> {
      auto value = arg_value(c, "target");
      if (!value) return fail(value.error());
      // An unreadable target is reported against the target argument; exe may be absent, and
      // begin_listening's refusal text becomes the answer.
      auto target = target_from_json(*value);
      if (!target) return fail(shell::argument_error(c.command, "target", target.error()));
      auto name = arg_text(c, "name");
      if (!name) return fail(name.error());
      auto exe = arg_optional_text(c, "exe");
      if (!exe) return fail(exe.error());
      if (auto s = app.services.begin_listening(app, *target, *name, *exe); !s) return fail(s.error());
      return done();
    });
  }

  // Needs both services: the body stops capture, tells every window that listening is off and then
  // refreshes the tray, in that order.
  if (svc.stop_capture && svc.update_tray_status) {
    add("stop_listening", [&app](const Invocation&) -> Result<json> {
      app.services.stop_capture(app);
      static_cast<EventSink&>(app.shell).emit("listen", json{{"on", false}});
      app.services.update_tray_status(app);
      return done();
    });
  }

  if (svc.download_models) {
    add("download_models", [&app](const Invocation&) -> Result<json> {
      app.services.download_models(app);
      return done();
    });
  }
  if (svc.download_translation) {
    add("download_translation", [&app](const Invocation&) -> Result<json> {
      app.services.download_translation(app);
      return done();
    });
  }

  add("set_overlay_visible", [&app](const Invocation& c) -> Result<json> {
    auto visible = arg_bool(c, "visible");
    if (!visible) return fail(visible.error());
    set_overlay_visible(app, *visible);
    return done();
  });

  add("set_edit", [&app](const Invocation& c) -> Result<json> {
    auto on = arg_bool(c, "on");
    if (!on) return fail(on.error());
    apply_edit_mode(app, *on);
    return done();
  });

  add("reset_overlay", [&app](const Invocation&) -> Result<json> {
    reset_overlay(app);
    return done();
  });

  // demo returns at once; the captions arrive later as events from a detached thread.
  add("demo", [&app](const Invocation&) -> Result<json> {
    demo(app);
    return done();
  });

  add("set_autostart", [&app](const Invocation& c) -> Result<json> {
    auto on = arg_bool(c, "on");
    if (!on) return fail(on.error());
    if (auto s = set_autostart(app, *on); !s) return fail(s.error());
    return done();
  });

  // A task: the window is made on the main thread while the call waits.
  table.add("update_available", CommandMode::Task, [ref = app.ref()](const Invocation& c) -> Result<json> {
    // The body captures an AppRef instead of the App, the form that background threads are given.
    auto version = arg_text(c, "version");
    if (!version) return fail(version.error());
    if (auto s = update_available(ref, *version); !s) return fail(s.error());
    return done();
  });

  add("close_update_notice", [&app](const Invocation&) -> Result<json> {
    close_update_notice(app);
    return done();
  });

  if (svc.send_error_report) {
    add("report_error", [&app](const Invocation& c) -> Result<json> {
      auto kind = arg_text(c, "kind");
      if (!kind) return fail(kind.error());
      auto message = arg_text(c, "message");
      if (!message) return fail(message.error());
      // ui_report_kind converts the page's kind text before it is passed on.
      app.services.send_error_report(ui_report_kind(*kind), *message);
      return done();
    });
  }

  if (svc.send_feedback) {
    // A task: the upload must not hold up the event loop.
    table.add("send_feedback", CommandMode::Task, [&app](const Invocation& c) -> Result<json> {
      // All four arguments are read before the upload starts; the ticket number is answered as a
      // JSON number.
      auto category = arg_text(c, "category");
      if (!category) return fail(category.error());
      auto message = arg_text(c, "message");
      if (!message) return fail(message.error());
      auto contact = arg_text(c, "contact");
      if (!contact) return fail(contact.error());
      auto attach = arg_bool(c, "attach");
      if (!attach) return fail(attach.error());
      auto ticket = app.services.send_feedback(app, *category, *message, *contact, *attach);
      if (!ticket) return fail(ticket.error());
      return json(*ticket);
    });
  }

  if (svc.diag_report) {
    // The diagnostics text is answered as a JSON string.
    add("diag_report", [&app](const Invocation&) -> Result<json> { return json(app.services.diag_report(app)); });
  }
}

}  // namespace auro
