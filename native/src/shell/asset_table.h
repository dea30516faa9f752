// The embedded pages, scripts, style sheets and fonts: constant data made at
// build time by the asset generator (native/tools/assetgen) and read here.
// Every member refers to static storage; an AssetTable is a cheap view that may
// be copied freely and read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/phf.h"

namespace auro::shell {

struct AssetEntry {
  std::string_view path;                // "/index.html", "/assets/x.js"
  std::span<const std::uint8_t> stored;  // one Brotli stream of the file's bytes
};

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string_view value;  // "'sha256-<base64>'", quotes included
};

struct PageHashes {
  std::string_view path;
  std::span<const CspHash> hashes;  // the page's own inline hashes
};

// A perfect-hash map over entries that carry a `path`.
template <class Entry>
struct PhfMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> pairs;
  std::span<const Entry> entries;  // in slot order

  // The entry whose path has exactly these bytes, or nullptr. Allocation-free.
  const Entry* find(std::string_view key) const {
    if (entries.empty() || pairs.empty()) return nullptr;
    const Entry& e = entries[phf_slot(hash_key, pairs, entries.size(), key)];
    return e.path == key ? &e : nullptr;
  }
};

struct AssetTable {
  PhfMap<AssetEntry> assets;
  std::span<const CspHash> script_hashes;  // every script, by path order
  PhfMap<PageHashes> pages;

  // The decompressed bytes of the asset at exactly `key`; nothing when the key
  // is absent or its stream does not decode. Decompresses on every call.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The script hashes followed by the page's own list (empty for an unknown page).
  std::vector<std::string_view> csp_hashes(std::string_view page) const;
};

// Decodes one complete Brotli stream; nothing when it is corrupt, truncated or
// followed by extra bytes. The output buffer starts at the stored length.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

}  // namespace auro::shell
