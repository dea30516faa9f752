// The application Context: configuration, package information, default window
// icon, runtime authority and embedded assets, built once at start-up before
// the event loop runs and never changed afterwards (safe to read from any
// thread once built).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "shell/asset_table.h"
#include "shell/permissions.h"

namespace auro::config {

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string security_policy;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::string licence_file;
  nlohmann::ordered_json plugins;  // {"updater": updater_settings()}
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // static data, width * height * 4 bytes
};

struct Context {
  Configuration config;
  PackageInfo package;
  Icon default_window_icon;
  shell::RuntimeAuthority authority;
  shell::AssetTable assets;
};

// Assembles the Context from the constants of this folder and the given
// assets (static data that the Context keeps referring to). All inputs are
// constants: a failure here is a build fault and throws std::logic_error.
Context build_context(const shell::AssetTable& assets);

}  // namespace auro::config

namespace auro::config {

// Start-up's way to make the Context: build_context on a thread of its own
// with an 8 MiB stack, joined before returning, so the Context exists exactly
// once and completely before the event loop starts. Ends the process when the
// thread cannot be made ("unable to create thread with 8MiB stack", abort) or
// the build fails (a line on standard error, exit code 101).
std::unique_ptr<const Context> make_context(const shell::AssetTable& assets);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace auro::config
