// The updater: asks the maker's server for a newer version and installs it.
//
// check() reads the manifest and, when its version is newer than the running
// one, keeps it under a handle number (rid) for download_and_install, which
// downloads the package into a file beside the install folder, verifies its
// minisign signature before anything of it is unpacked, unpacks it beside the
// install folder and swaps it in (see install_folder.h). Before the swap the
// unpacked package must name, inside what the signature covers, the version
// the manifest offers, and its program must answer --version with it on this
// machine: a replayed older package or a build that cannot start here never
// replaces the running one. The caller restarts the program afterwards. Every
// failure leaves the install folder as it was and removes what the attempt
// made. A failed check, an installed update and a failed one are logged.
//
// Thread-safety: all members may be called from any thread; one installation
// runs at a time (a second one fails at once).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "updater/install_folder.h"
#include "updater/manifest.h"
#include "updater/package_unpack.h"
#include "util/events.h"
#include "util/http.h"
#include "util/result.h"

namespace auro::updater {

struct UpdaterSettings {
  std::string endpoint;  // the manifest's address; only https is fetched
  std::string pubkey;    // base64 of the minisign public-key file
  config::SemVer current;
  // Nothing: this program does not run from an install folder (a build-tree
  // run), so an installation fails.
  std::optional<std::filesystem::path> install_folder;
  HttpOptions http;
  UnpackLimits limits;
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  // How long the new program may take to answer --version.
  std::chrono::milliseconds run_limit{30000};
  // Remembers an update refused for the install folder's access rights or
  // its file system, so that the refusal is reported once: while the cause
  // stays, later checks fail quietly instead of offering an update that
  // cannot be installed. Nothing: every refusal is reported.
  std::optional<std::filesystem::path> refusal_note;
  // Whether the install folder can be replaced here.
  std::function<Status(const std::filesystem::path&)> may_replace = check_replaceable;
  // The manifest is a few hundred bytes: a longer answer, or one that takes
  // longer than this to arrive, is refused rather than kept in memory or
  // waited for while the page shows the check running.
  std::size_t max_manifest_bytes = 64 * 1024;
  std::chrono::milliseconds manifest_timeout{30'000};
};

// The error of an installation asked of a program that has no install folder.
inline constexpr std::string_view kNoInstallFolder =
    "this copy of Auro does not run from an install folder (it runs from its build tree), so "
    "there is nothing to update";

// One progress event, as the page receives it:
//   {"event":"Started","data":{"contentLength":N}}  ("data":{} when the size is unknown)
//   {"event":"Progress","data":{"chunkLength":N}}
//   {"event":"Finished"}
using ProgressSink = std::function<void(const EventPayload& event)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // null when the manifest's version is not newer; otherwise
  // {"rid", "currentVersion", "version", "date", "body"} in that order, date
  // and body null when the manifest has none. Fails when the endpoint is not
  // https or the manifest cannot be fetched or read. While a refusal
  // remembered in refusal_note still holds, nothing is fetched: the check
  // fails quietly with the refusal's text, or, when the user asked for it
  // (`manual`), answers {"refused": that text}, which a failed fetch never is.
  Result<nlohmann::ordered_json> check(bool manual = false);

  // Installs the update of handle `rid`, reporting to `progress` on the
  // calling thread. Blocking.
  Status download_and_install(std::uint64_t rid, const ProgressSink& progress);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Result<nlohmann::ordered_json> find();
  Status replaceable(bool remember);
  Status install(const Manifest& manifest, const ProgressSink& progress);
  Status download(const std::string& url, const std::filesystem::path& file,
                  const ProgressSink& progress);

  const UpdaterSettings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, Manifest> found_;
  std::uint64_t next_rid_ = 1;
  std::mutex install_mutex_;
};

}  // namespace auro::updater
