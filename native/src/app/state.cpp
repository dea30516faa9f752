/*
 * Builds the shared state and handles settings changes: save_settings merges the change, writes
 * the file, then tells the overlay.
 */
#include "app/state.h"

#include <utility>

namespace auro {

Auro::Auro(std::filesystem::path settings_path_in, std::filesystem::path models_dir_in,
           nlohmann::json initial)
    : settings_path(std::move(settings_path_in)),
      models_dir(std::move(models_dir_in)),
      settings(std::move(initial)) {}

Lang current_lang(const Auro& auro) { return current_lang(auro.settings); }

void write_settings(Auro& auro) { (void)auro.settings.write_to(auro.settings_path); }

void save_settings(Auro& auro, const nlohmann::json& given, EventSink& events) {
  nlohmann::json copy = auro.settings.update([&](nlohmann::json& stored) {
    if (stored.is_object() && given.is_object()) {
      // For given {"a":1} and stored {"a":{"x":2},"b":3} the result is {"a":1,"b":3}: the member
      // is replaced, not merged deeper.
      for (auto it = given.begin(); it != given.end(); ++it) stored[it.key()] = it.value();
    }
    return stored;
  });
  write_settings(auro);
  // The overlay receives the merged copy even when the write to disk failed.
  events.emit_to("overlay", "settings", copy);
}

}  // namespace auro
