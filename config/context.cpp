/*
 * Builds the application Context from compile-time constants and hands it over fully made.
 * build_context fills the configuration, package information, runtime authority, default icon and
 * assets. A failed parse becomes a std::logic_error through must. make_context runs build_context
 * on a separate thread with a larger stack and passes the result back through a Job on its own
 * stack. It joins before reading it.
 */
#include "config/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "config/capability.h"
#include "config/default_icon.h"

namespace auro::config {
namespace {

template <class T>
T must(Result<T> r) {
  // The Result's error text becomes the exception message, which make_context's thread catches and
  // reports.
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
  // An ordered object, so plugin keys keep their insertion order when serialised.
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

namespace auro::config {

std::unique_ptr<const Context> make_context(const shell::AssetTable& assets) {
  struct Job {
    const shell::AssetTable* assets;
    std::unique_ptr<const Context> context;
    std::string failure;
  } job{&assets, nullptr, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context = std::make_unique<const Context>(build_context(*j->assets));
        } catch (const std::exception& e) {
          j->failure = e.what();
        } catch (...) {
          j->failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  // Joining before reading job keeps the Job alive for the thread's whole run and makes its writes
  // visible to the checks below.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated Context panicked during creation: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(job.context);
}

}  // namespace auro::config
