// The application's folders, after the XDG base-directory rules: settings in
// the configuration home, logs and models in the data home, each in a folder
// named by the application identifier.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace auro {

using GetEnv = std::function<std::optional<std::string>(const char* name)>;

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier>. An XDG value
// that is not an absolute path is ignored, as the rules ask. Fails when
// neither the variable nor HOME gives an absolute path.
Result<std::filesystem::path> settings_dir(const GetEnv& getenv, std::string_view identifier);
// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
Result<std::filesystem::path> data_dir(const GetEnv& getenv, std::string_view identifier);

}  // namespace auro
