/*
 * Parses minisign public keys and signatures from their base64-wrapped files and checks a package
 * file against them with libsodium. Both parsers follow one path: decode the outer base64, split
 * it into lines, check the comment prefixes, decode the inner base64 line and slice it at fixed
 * offsets (2-byte algorithm, 8-byte key id, then key or signature). verify_file compares key ids
 * first. It then checks the Ed25519 signature over the file or its BLAKE2b-512 hash, and only
 * after that the global signature that binds the trusted comment.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace auro::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  // sodium_init must succeed before any libsodium call; calling it again after a success is
  // harmless.
  if (sodium_init() < 0) return fail("libsodium cannot start");
  // Three output bytes per four input characters, plus slack: a 56-character key line gets a
  // 45-byte buffer for its 42 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Empty input is refused outright. No ignore set is passed, so whitespace fails, and `end` must
  // reach the last character so trailing text cannot be dropped unnoticed.
  if (text.empty() ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("the " + std::string(what) + " is not valid base64");
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Handles CRLF files. A final newline adds no empty line, so "a\nb\n" gives two lines.
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file, "update public key");
  if (!file) return fail(file.error());
  const auto lines = lines_of(as_text(*file));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the update public key is not a minisign public key");
  }
  auto raw = decode_base64(lines[1], "update public key");
  if (!raw) return fail(raw.error());
  // 42 = 2 algorithm bytes + 8 key id + 32 key; keys accept only the plain "Ed" tag.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the update public key is not a minisign Ed25519 key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file, "update signature");
  if (!file) return fail(file.error());
  const auto lines = lines_of(as_text(*file));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the update signature is not a complete minisign signature");
  }
  auto raw = decode_base64(lines[1], "update signature");
  if (!raw) return fail(raw.error());
  // 74 = 2 + 8 + 64; the second byte selects whole-file ("Ed") or prehashed ("ED") signing.
  if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return fail("the update signature uses an unknown algorithm");
  }
  auto global = decode_base64(lines[3], "update signature");
  if (!global) return fail(global.error());
  if (global->size() != 64) return fail("the update signature's trusted comment is not signed");
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // Copied into a std::string because the line views point into `file`, which dies with this
  // function.
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Status verify_file(const std::filesystem::path& path, const Signature& signature,
                   const PublicKey& key) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  // Compared first so a key mismatch gets its own message rather than a failed signature.
  if (signature.key_id != key.key_id) {
    return fail("the update package is signed with another key");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the update package: " + path.string());

  std::vector<std::uint8_t> message;
  if (signature.prehashed) {
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
    std::vector<char> buffer(64 * 1024);
    // The loop runs until a read comes up short; that last partial chunk is still hashed, sized by
    // gcount.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      crypto_generichash_blake2b_update(&state,
                                        reinterpret_cast<const unsigned char*>(buffer.data()),
                                        static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_blake2b_BYTES_MAX);
    crypto_generichash_blake2b_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // bad() marks a real read error; reaching the end of the file alone does not fail here.
  if (in.bad()) return fail("cannot read the update package: " + path.string());

  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail("the update package's signature does not match it");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // changing either one makes this check fail.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("the update signature's trusted comment has been changed");
  }
  return {};
}

}  // namespace auro::updater
