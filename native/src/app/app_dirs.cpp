/*
 * Resolves the settings and data folders from the environment, with the XDG base-directory
 * fallbacks.
 */
#include "app/app_dirs.h"

namespace auro {
namespace {

Result<std::filesystem::path> base_dir(const GetEnv& getenv, const char* variable,
                                       std::string_view fallback, std::string_view identifier) {
  // The variable wins only when set, non-empty and absolute; e.g. XDG_CONFIG_HOME="cfg" with
  // HOME="/home/u" and identifier "id" gives /home/u/.config/id.
  if (auto value = getenv(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value) / identifier;
  }
  auto home = getenv("HOME");
  // HOME must be absolute too, or no folder is returned.
  if (!home || home->empty() || home->front() != '/') {
    return fail(std::string("cannot resolve the folder of ") + variable + ": HOME is not set");
  }
  return std::filesystem::path(*home) / fallback / identifier;
}

}  // namespace

Result<std::filesystem::path> settings_dir(const GetEnv& getenv, std::string_view identifier) {
  return base_dir(getenv, "XDG_CONFIG_HOME", ".config", identifier);
}

Result<std::filesystem::path> data_dir(const GetEnv& getenv, std::string_view identifier) {
  return base_dir(getenv, "XDG_DATA_HOME", ".local/share", identifier);
}

}  // namespace auro
