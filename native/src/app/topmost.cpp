/*
 * Runs a keeper thread that once a second asks the main thread to raise a window, waiting for each
 * tick's answer before sleeping again.
 */
#include "app/topmost.h"

#include <future>

#include "util/thread.h"

namespace auro {

bool overlay_editing(App& app) { return app.auro().edit.load(); }

bool keep_topmost_tick(App& app, const std::string& label, KeepSkip skip) {
  shell::Window* window = app.shell.window(label);
  // false ends the keeper for good, so a window closed and later recreated under the same label
  // needs a new keep_topmost.
  if (!window) return false;
  if (skip(app)) return true;
  const auto visible = window->is_visible();
  if (!visible || !*visible) return true;
  (void)window->raise();
  return true;
}

void run_keeper(AppRef app, const AppSleep& sleep, std::string label, KeepSkip skip) {
  for (;;) {
    sleep(std::chrono::seconds(1));
    // A tick that is dropped unrun (the event loop has ended) breaks the
    // promise, which ends the keeper as well.
    auto alive = std::make_shared<std::promise<bool>>();
    auto answer = alive->get_future();
    // post returning false means the tick was not queued, so the keeper ends without waiting for
    // an answer.
    if (!app.post([alive, label, skip](App& a) { alive->set_value(keep_topmost_tick(a, label, skip)); })) {
      return;
    }
    // Dropping this thread's reference leaves the posted task as the promise's only owner; if that
    // task is destroyed unrun, the promise breaks and get throws future_error.
    alive.reset();
    try {
      if (!answer.get()) return;
    } catch (const std::future_error&) {
      return;
    }
  }
}

void keep_topmost(App& app, std::string label, KeepSkip skip) {
  spawn_thread_or_panic("topmost", [ref = app.ref(), sleep = app.env.sleep, label = std::move(label),
                                   skip]() mutable { run_keeper(ref, sleep, std::move(label), skip); })
      .detach();
}

}  // namespace auro
