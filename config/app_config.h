// Who the application is and how it treats its pages: fixed at build time,
// never read from disk or the environment. Everything here is constant and
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "util/result.h"

namespace auro::config {

inline constexpr std::string_view kProductName = "Auro";
// kVersion, kServerHost and kUpdaterPubkey: config/build_settings.h.
inline constexpr std::string_view kIdentifier = "net.jvw.auro";
inline constexpr std::string_view kPackageName = "jvw-auro";
inline constexpr std::string_view kAuthors = "JVW";
inline constexpr std::string_view kDescription = "Live captions for voice chat";

// Pages reach the core through WebKit script-message handlers, not through a
// network origin; this origin names that channel in the policy.
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
// Six directives, no trailing semicolon; the IPC origin follows connect-src.
inline constexpr std::string_view kSecurityPolicyBase =
    "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' "
    "'unsafe-inline'; script-src 'self'; connect-src 'self' data: ipc:";
std::string security_policy();

inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1430/";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kInstallerIcons[] = {"icons/32x32.png", "icons/128x128.png",
                                                       "icons/icon.ico"};
inline constexpr std::string_view kLicenseFile = "../LICENSE-RU.txt";

// "https://<host>": base of the report, translation, model and update addresses.
std::string server_base_url();
// The single update manifest address: server_base_url() + "/auro/latest.json".
std::string update_endpoint();
// {"endpoints": [update_endpoint()], "pubkey": kUpdaterPubkey,
//  "windows": {"installMode": "passive"}}, keys in that order.
nlohmann::ordered_json updater_settings();

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // empty when absent
  std::string text() const;
};
// "MAJOR.MINOR.PATCH[-pre][+build]"; no leading zeros, no "v" prefix.
Result<SemVer> parse_semver(std::string_view text);

struct Url {
  std::string scheme, host, path;
  std::uint16_t port = 0;
};
// "scheme://host[:port][/path]"; enough for the configuration's own addresses.
Result<Url> parse_url(std::string_view text);

}  // namespace auro::config
