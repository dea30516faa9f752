// The values that the build settings fix (see CMakeLists.txt here). They are
// defined in a file generated at build time, alone in its object file, so that
// a test build of the program can link another definition of them in its
// place; the program itself never takes them from the environment or disk.
#pragma once

#include <string_view>

namespace auro::config {

// The application's version (the project version, semantic form).
extern const std::string_view kVersion;
// The maker's server host (build setting AURO_SERVER_HOST).
extern const std::string_view kServerHost;
// The minisign public key that update packages are checked against: base64 of
// the two-line public-key file (build setting AURO_UPDATER_PUBKEY).
extern const std::string_view kUpdaterPubkey;

}  // namespace auro::config
