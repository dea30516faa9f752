/*
 * Wires the real process into Environment and lets background threads reach the App through
 * AppRef. App owns a shared Link pointing at itself and clears it under the Link's mutex when
 * destroyed, so every AppRef copy finds either a live App or nothing.
 */
#include "app/app.h"

#include <cstdlib>
#include <thread>

#include "app/os_name.h"
#include "platform/autostart.h"
#include "util/thread.h"

namespace auro {

Environment Environment::real() {
  Environment env;
  env.getenv = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  env.started_hidden = [] { return auro::is_started_hidden(); };
  env.set_run_value = [](bool on) { return auro::set_run_value(on); };
  env.set_run_value_at_first_start = [] { return auro::set_run_value_at_first_start(); };
  env.autostart_in_force = [] { return auro::autostart_in_force(); };
  env.os_name = [] { return os_long_name(); };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return env;
}

bool AppRef::post(std::function<void(App&)> task) const {
  if (!link_) return false;
  std::lock_guard lock(link_->mutex);
  if (!link_->app) return false;
  // The App is looked up again when the closure runs, since it may be destroyed between posting
  // and running; the task runs after the lock is released, so it may itself call post or emit
  // without deadlocking.
  link_->app->shell.post([link = link_, task = std::move(task)] {
    App* app = nullptr;
    {
      std::lock_guard inner(link->mutex);
      app = link->app;
    }
    if (app) task(*app);
  });
  return true;
}

void AppRef::emit(std::string_view event, const EventPayload& payload) const {
  if (!link_) return;
  std::lock_guard lock(link_->mutex);
  // Holding the lock through emit keeps the destructor from clearing the pointer while the event
  // goes out.
  if (link_->app) static_cast<EventSink&>(link_->app->shell).emit(event, payload);
}

App::App(shell::Shell& shell_in, Services services_in, Environment env_in)
    : shell(shell_in),
      services(std::move(services_in)),
      env(std::move(env_in)),
      link_(std::make_shared<AppRef::Link>()) {
  link_->app = this;
}

App::~App() {
  std::lock_guard lock(link_->mutex);
  link_->app = nullptr;
}

Auro& App::auro() const {
  Auro* a = auro_.load();
  if (!a) panic("the application state is used before setup created it");
  return *a;
}

void App::adopt(std::unique_ptr<Auro> auro) {
  owned_ = std::move(auro);
  auro_.store(owned_.get());
}

void quit(App& app) {
  if (app.services.stop_capture) app.services.stop_capture(app);
  write_settings(app.auro());
  app.shell.exit(0);
}

}  // namespace auro
