#include "config/context.h"

#include <stdexcept>

#include "config/capability.h"
#include "config/default_icon.h"

namespace auro::config {
namespace {

template <class T>
T must(Result<T> r) {
  if (!r) throw std::logic_error(r.error());
  return std::move(*r);
}

}  // namespace

Context build_context(const shell::AssetTable& assets) {
  Context ctx;
  Configuration& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.security_policy = security_policy();
  c.dev_url = must(parse_url(kDevServerUrl));
  c.frontend_dist = kFrontendDist;
  for (std::string_view icon : kInstallerIcons) c.icons.emplace_back(icon);
  c.licence_file = kLicenseFile;
  c.plugins = nlohmann::ordered_json::object();
  c.plugins["updater"] = updater_settings();

  ctx.package.name = kProductName;
  ctx.package.version = must(parse_semver(kVersion));
  ctx.package.authors = kAuthors;
  ctx.package.description = kDescription;
  ctx.package.package_name = kPackageName;

  ctx.authority = must(shell::RuntimeAuthority::resolve(shell::framework_manifests(), capabilities()));
  ctx.default_window_icon = {kDefaultIconSize, kDefaultIconSize, default_icon_rgba()};
  ctx.assets = assets;
  return ctx;
}

}  // namespace auro::config
