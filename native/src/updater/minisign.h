// minisign signatures of update packages, checked with libsodium.
//
// A public key is the base64 of the two-line public-key file (the form the
// build setting carries); its second line is base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature is the base64 of the four-line
// signature file: an untrusted comment, base64 of the algorithm ("Ed": the
// file itself is signed; "ED": its BLAKE2b-512 hash is), the key id and the
// 64-byte signature, the trusted comment, and base64 of the global signature
// over the signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace auro::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view base64_file);
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the file at `path` against the signature and the key: the key ids
// match, the file's (or its hash's) signature holds, and the trusted comment's
// global signature holds. Reads the file once; a legacy "Ed" signature needs
// the whole file in memory. Any thread.
Status verify_file(const std::filesystem::path& path, const Signature& signature,
                   const PublicKey& key);

}  // namespace auro::updater
