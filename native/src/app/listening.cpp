#include "app/listening.h"

#include <cstdio>
#include <cstdlib>

#include "audio/device_list.h"
#include "audio/watcher.h"
#include "report/log.h"
#include "util/gate.h"

namespace auro {
namespace {

using nlohmann::json;

void emit_listen(ListeningApp& app, const json& payload) {
  if (app.env.events) app.env.events->emit("listen", payload);
}

std::string exe_log_form(const std::optional<std::string>& exe) {
  return exe ? "Some(" + debug_quoted(*exe) + ")" : "None";
}

// The end of a capture thread: report an error, give up the slot when it is
// still ours, then tell the pages (or wait for the program to come back).
void on_capture_end(const AppHandle& app, const CaptureContext& ctx,
                    const Result<CaptureEnd>& end) {
  if (!end && app->env.report_error)
    app->env.report_error("capture", target_debug(ctx.target) + ": " + end.error());
  bool current = false;
  {
    auto slot = app->auro.capture.lock();
    if (*slot && (*slot)->session == ctx.session) {
      // Our own record: let go of it without stopping or joining this thread.
      std::optional<CaptureRecord> mine = std::move(*slot);
      slot->reset();
      if (mine->handle.thread) mine->handle.thread->detach();
      app->auro.listening.set(std::nullopt);
      current = true;
    }
  }
  if (!current) return;
  if (end) {
    if (*end == CaptureEnd::Stopped) {
      // Whoever stops a capture takes its record out of the slot first, so a
      // capture that still held the slot stopped because the engine's channel
      // went away (the speech model failed to load): nothing is listened to
      // any more, and the pages and the tray must hear so.
      emit_listen(*app, json{{"on", false}});
    } else if (ctx.exe) {
      wait_for_source(app, *ctx.exe, ctx.name);
      return;
    } else {
      emit_listen(*app, json{{"on", false}, {"reason", kProgramClosed}});
    }
  } else {
    emit_listen(*app, json{{"on", false}, {"reason", kCaptureFailedPrefix + end.error()}});
  }
  update_tray_status(*app);
}

}  // namespace

nlohmann::json last_source_json(const Target& target, const std::string& name,
                                const std::optional<std::string>& exe) {
  return json{{"name", name}, {"exe", exe ? json(*exe) : json(nullptr)},
              {"target", target_to_json(target)}};
}

std::optional<EngineAudio> engine_audio(Auro& auro) {
  auto tx = auro.engine_tx.with([](const std::optional<Auro::EngineSender>& s) {
    return s ? std::optional<Sender<AudioMsg>>(s->tx) : std::nullopt;
  });
  if (!tx) return std::nullopt;
  return EngineAudio{[tx = *tx](std::vector<float> chunk) { return tx.send(AudioMsg(std::move(chunk))); },
                     [tx = *tx] { return tx.send(AudioMsg(AudioReset{})); }};
}

void stop_capture(ListeningApp& app) {
  app.auro.waiting.set(std::nullopt);
  std::optional<CaptureRecord> old;
  app.auro.capture.with([&](std::optional<CaptureRecord>& slot) {
    old = std::move(slot);
    slot.reset();
  });
  if (old) release_capture(std::move(old->handle));
  app.auro.listening.set(std::nullopt);
  if (app.env.engine)
    if (auto engine = app.env.engine(); engine && engine->reset) (void)engine->reset();
}

Status begin_listening(const AppHandle& app, const Target& target, const std::string& name,
                       const std::optional<std::string>& exe) {
  log_line("listen: " + name + " (" + target_debug(target) + ", exe " + exe_log_form(exe) + ")");
  std::lock_guard one_at_a_time(app->begin_mutex);
  std::optional<EngineAudio> engine = app->env.engine ? app->env.engine() : std::nullopt;
  if (!engine) return fail(kEngineNotReady);

  stop_capture(*app);
  const std::uint64_t session = ++app->auro.session;

  CaptureContext ctx;
  ctx.target = target;
  ctx.sink = engine->samples;
  ctx.name = name;
  ctx.exe = exe;
  ctx.session = session;
  ctx.env = CaptureEnv{app->env.capture_backend, app->env.processes, app->env.clock};
  // A capture can end before this start has finished (a device that is gone
  // fails at once); its end handling waits until the record, `listening` and
  // the started event are out, or the pages would be left "listening" to a
  // capture that has already ended.
  auto stored = std::make_shared<Gate>();
  std::weak_ptr<ListeningApp> weak = app;
  ctx.on_end = [weak, stored](const CaptureContext& c, const Result<CaptureEnd>& end) {
    stored->wait();
    if (auto a = weak.lock()) on_capture_end(a, c, end);
  };
  CaptureHandle handle = start_capture(std::move(ctx));
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{*stored};

  // Anything still in the slot was started outside this path; stop it rather
  // than lose it.
  std::optional<CaptureRecord> displaced;
  app->auro.capture.with([&](std::optional<CaptureRecord>& slot) {
    displaced = std::move(slot);
    slot = CaptureRecord{session, std::move(handle)};
  });
  if (displaced) release_capture(std::move(displaced->handle));

  app->auro.waiting.set(std::nullopt);
  if (engine->reset) (void)engine->reset();

  const json payload{{"on", true}, {"name", name}, {"target", target_to_json(target)}};
  app->auro.listening.set(payload);
  app->auro.settings.update(
      [&](json& s) { s[keys::kLastSource] = last_source_json(target, name, exe); });
  write_settings(app->auro);
  emit_listen(*app, payload);
  update_tray_status(*app);
  return {};
}

void wait_for_source(const AppHandle& app, const std::string& exe, const std::string& name) {
  const std::uint64_t session = ++app->auro.session;
  app->auro.waiting.set(Waiting{exe, session, name});
  emit_listen(*app, json{{"on", false}, {"waiting", name}});
  update_tray_status(*app);

  ++app->watchers;
  auto t = spawn_thread_or_abort("", [app, exe, session] {
    struct Done {
      ListeningApp& a;
      ~Done() { --a.watchers; }
    } done{*app};
    WatcherOps ops{
        [app]() -> std::optional<std::uint64_t> {
          return app->auro.waiting.with([](const std::optional<Waiting>& w) {
            return w ? std::optional<std::uint64_t>(w->session) : std::nullopt;
          });
        },
        [app](const std::string& e) {
          return find_source(app->env.list_backend, *app->env.processes, e);
        },
        [app](const Target& t, const std::string& n, const std::string& e) {
          (void)begin_listening(app, t, n, e);
        },
        app->env.clock};
    watch_source(ops, exe, session);
  });
  t.detach();
}

std::string tray_status_text(Auro& auro) {
  auto listening = auro.listening.lock();
  auto waiting = auro.waiting.lock();
  if (*listening) {
    const json& p = **listening;
    auto it = p.find("name");
    return std::string("Auro: слушаю ") +
           (it != p.end() && it->is_string() ? it->get<std::string>() : "");
  }
  if (*waiting) return "Auro: жду, когда запустится " + (*waiting)->name;
  return "Auro: не слушаю";
}

void update_tray_status(ListeningApp& app) {
  if (!app.env.set_tooltip) return;
  app.env.set_tooltip(tray_status_text(app.auro));
}

nlohmann::ordered_json list_sources_command(ListeningApp& app) {
  return sources_json(list_sources(app.env.list_backend, *app.env.processes));
}

nlohmann::ordered_json list_devices_command(ListeningApp& app) {
  return devices_json(enumerate_devices(app.env.list_backend));
}

}  // namespace auro
