// The update manifest that the maker's server publishes:
//   {"version": "0.1.17", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// `notes` and `pub_date` are optional texts; `signature` is the base64 of the
// package's minisign signature file, the same form as the public key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "util/result.h"

namespace auro::updater {

// The platforms entry this build installs.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Manifest {
  config::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package, always https
  std::string signature;  // as the manifest carries it
};

// Reads the manifest's text. Fails with a text naming what is wrong: not JSON,
// no or a bad version, no entry for kPlatformKey, an entry without url or
// signature, a package address that is not https.
Result<Manifest> parse_manifest(std::string_view text);

// True when `url` uses https (the scheme compared without regard to case).
bool is_https(std::string_view url);

}  // namespace auro::updater
