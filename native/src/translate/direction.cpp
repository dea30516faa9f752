/*
 * Derives the translation direction from the settings JSON. Cloud mode always yields one; local
 * mode yields one only when target and lang differ and the model files are complete; any other
 * mode yields none. translation_direction runs this inside the settings read, the model check
 * included.
 */
#include "translate/direction.h"

#include "settings/settings.h"
#include "translate/model_files.h"

namespace auro::translate {
namespace {

// A missing key, a value that is not a string, or settings that are not an object give the
// fallback. For example, {"lang": 5} gives "ru".
std::string string_or(const nlohmann::json& settings, const char* key, const char* fallback) {
  if (!settings.is_object()) return fallback;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

std::optional<Direction> direction_from_settings(const nlohmann::json& settings,
                                                 const std::function<bool()>& model_complete) {
  std::string mode = string_or(settings, keys::kTranslate, "off");
  std::string target = string_or(settings, keys::kTranslateTo, "ru");
  std::string lang = string_or(settings, keys::kLang, "ru");
  std::string game = string_or(settings, keys::kGame, "all");
  // Only "en" maps to eng_Latn; any other lang, "de" for example, gives rus_Cyrl.
  std::string source = lang == "en" ? "eng_Latn" : "rus_Cyrl";

  if (mode == "cloud") {
    Backend backend{BackendKind::Cloud, game};
    return Direction{std::move(source), std::move(target), std::move(game), std::move(backend)};
  }
  if (mode == "local") {
    // This compares the target with lang, not with the source code. For example, lang "en" with
    // target "en" gives none.
    if (target == lang) return std::nullopt;
    // The model check comes last, so the disk is touched only when the languages differ.
    if (!model_complete()) return std::nullopt;
    return Direction{std::move(source), std::move(target), std::move(game), Backend{BackendKind::Local, {}}};
  }
  return std::nullopt;
}

std::optional<Direction> translation_direction(const Settings* settings,
                                               const std::filesystem::path& models_dir) {
  if (settings == nullptr) return std::nullopt;
  return settings->read([&](const nlohmann::json& value) {
    // The file check runs inside read(), while the settings lock is held.
    return direction_from_settings(value, [&] { return find_model_files(models_dir).has_value(); });
  });
}

}  // namespace auro::translate
