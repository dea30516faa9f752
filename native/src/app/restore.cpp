/*
 * Reads the last source stored in the settings and starts listening to it again. An entry whose
 * target kind is system or device is matched by that kind, and anything else by its program's
 * executable name. start_restore runs this work off the calling thread.
 */
#include "app/restore.h"

#include "audio/device_list.h"
#include "util/thread.h"

namespace auro {

void resume_last_source(const AppHandle& app) {
  Auro& auro = app->auro;
  // exchange sets the flag and returns its earlier value, so any later call returns here, even one
  // racing on another thread.
  if (auro.last_source_resumed.exchange(true)) return;
  if (auro.listening.with([](const auto& l) { return l.has_value(); })) return;
  auto last = auro.settings.read([](const nlohmann::json& s) -> std::optional<nlohmann::json> {
    auto it = s.find(keys::kLastSource);
    if (it == s.end()) return std::nullopt;
    return *it;
  });
  if (!last) return;

  std::string name;
  if (last->is_object())
    if (auto n = last->find("name"); n != last->end() && n->is_string()) name = *n;
  // Reads a string at a JSON pointer into the stored entry; a missing path or a non-string value
  // gives nullopt.
  const auto text_at = [&](const char* pointer) -> std::optional<std::string> {
    const auto ptr = nlohmann::json::json_pointer(pointer);
    if (!last->contains(ptr)) return std::nullopt;
    const auto& v = (*last)[ptr];
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
  };
  const auto kind = text_at("/target/kind");

  if (kind == "system") {
    (void)begin_listening(app, SystemTarget{}, name, std::nullopt);
    return;
  }
  if (kind == "device") {
    const std::string id = text_at("/target/id").value_or("");
    // The device is resumed only when enumeration still lists the same id; otherwise nothing
    // starts and no wait is set up.
    for (const auto& d : enumerate_devices(app->env.list_backend)) {
      if (d.id == id) {
        (void)begin_listening(app, DeviceTarget{id}, name, std::nullopt);
        return;
      }
    }
    return;
  }
  // Any other kind, or no kind at all, falls through to the program case, which needs an object
  // with a string exe member.
  if (!last->is_object()) return;
  auto e = last->find("exe");
  if (e == last->end() || !e->is_string()) return;
  const std::string exe = *e;
  // A running program is listened to at once under the name the process list gives; otherwise the
  // wait keeps the stored display name.
  if (auto found = find_source(app->env.list_backend, *app->env.processes, exe))
    (void)begin_listening(app, AppTarget{found->pid, found->pids}, found->name, exe);
  else
    wait_for_source(app, exe, name);
}

void start_restore(const AppHandle& app) {
  spawn_thread_or_abort("", [app] { resume_last_source(app); }).detach();
}

}  // namespace auro
