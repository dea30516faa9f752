// Answers a window's request for an embedded page or file: the path rules,
// fallbacks, decompression, content type and the page's security policy.
// Pure functions over an AssetTable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"
#include "util/result.h"

namespace auro::shell {

struct ServedAsset {
  std::string key;                // the table key that answered, "/index.html"
  std::vector<std::uint8_t> bytes;  // decompressed
  std::string content_type;
  std::optional<std::string> csp;  // Content-Security-Policy, only for ".html"
};

// `request_path`: the URL's path without query or fragment ("/", "/notice",
// "/assets/a%20b.css"). Fails with "asset not found: <path>" only when even
// "/index.html" is missing or undecodable.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy,
                                std::string_view request_path);

// The policy with the hashes appended to script-src (after its own sources),
// every directive trimmed and joined with "; ".
std::string csp_header(std::string_view policy, std::span<const std::string_view> script_hashes);

// %XX sequences decoded; a malformed sequence stays as it is.
std::string percent_decode(std::string_view text);

// By extension: html, js/mjs, css, woff2, json, svg, png, ico, txt; anything
// else is application/octet-stream.
std::string content_type_for(std::string_view key);

}  // namespace auro::shell
