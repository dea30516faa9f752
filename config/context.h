// The application Context: configuration, package information, default window
// icon, runtime authority and embedded assets, built once at start-up before
// the event loop runs and never changed afterwards (safe to read from any
// thread once built).
#pragma once

#include <cstdint>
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
