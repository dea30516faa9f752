/*
 * Maps a request path to a table key, its decompressed bytes, a content type and, for pages, a
 * policy header. serve_asset normalises the path, tries fixed fallback keys in order through
 * AssetTable::get, and for an HTML answer merges the table's hashes into the policy through
 * csp_header; the other helpers keep no state.
 */
#include "shell/asset_server.h"

#include <array>

#include "util/hex.h"

namespace auro::shell {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // A string of only spaces and tabs, or an empty one, trims to empty.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the '%': "%41" decodes to 'A', while "%4" at the end or "%zz"
    // falls through and is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(key, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string csp_header(std::string_view policy, std::span<const std::string_view> script_hashes) {
  std::string out;
  std::size_t start = 0;
  // Uses <= so the text after the last ';' is read too; a trailing ';' or a doubled ";;" gives an
  // empty piece that is skipped. Example: "default-src 'self';  script-src 'self'" with hash
  // 'sha256-a' gives "default-src 'self'; script-src 'self' 'sha256-a'".
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive;
    // The name is the first token, or the whole directive when it has no space; every script-src
    // directive gets the hashes.
    const std::string_view name = directive.substr(0, directive.find(' '));
    if (name == "script-src") {
      for (std::string_view h : script_hashes) {
        out += ' ';
        out += h;
      }
    }
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy,
                                std::string_view request_path) {
  std::string_view raw = request_path;
  // One trailing slash is dropped before decoding, so "/notice/" and "/notice" look up the same
  // keys.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/notice" the order is "/notice", "/notice.html", "/notice/index.html", then
  // "/index.html". The type comes from the key that answered, so "/notice" served by
  // "/notice.html" is text/html.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    auto bytes = table.get(key);
    if (!bytes) continue;  // missing, or a stream that does not decode
    ServedAsset served;
    served.key = key;
    served.bytes = std::move(*bytes);
    served.content_type = content_type_for(key);
    if (ends_with(key, ".html")) {
      const auto hashes = table.csp_hashes(key);
      served.csp = csp_header(policy, hashes);
    }
    return served;
  }
  return fail("asset not found: " + path);
}

}  // namespace auro::shell
