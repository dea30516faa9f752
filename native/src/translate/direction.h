// Whether finished phrases are translated, into which language and by which
// backend, read afresh from the settings for every phrase and never cached.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace auro {
class Settings;
}

namespace auro::translate {

enum class BackendKind { Cloud, Local };

// Cloud carries its own copy of the game text, which the server request sends.
struct Backend {
  BackendKind kind = BackendKind::Cloud;
  std::string cloud_game;  // only for Cloud
};

struct Direction {
  std::string source_code;  // "eng_Latn" when lang is exactly "en", else "rus_Cyrl"
  std::string target;       // translateTo as it stands; "ru" by default
  std::string game;         // game as it stands (may be empty); "all" by default
  Backend backend;
};

// The direction that `settings` gives. `model_complete` is asked only in
// local mode with different languages (it is where the model files are
// checked). A key counts only when it holds a JSON string.
std::optional<Direction> direction_from_settings(const nlohmann::json& settings,
                                                 const std::function<bool()>& model_complete);

// The direction of the running application's `settings`, local mode looking
// for the model in `models_dir`: none when `settings` is null. Holds the
// settings lock for the whole reading, the file checks of local mode
// included. Called on the speech engine's thread and on the worker thread.
std::optional<Direction> translation_direction(const Settings* settings,
                                               const std::filesystem::path& models_dir);

}  // namespace auro::translate
