/*
 * Turns the manifest text into a Manifest, checking each field as it goes and returning the first
 * problem as a readable failure. Parsing runs without exceptions, then a depth guard, then the
 * top-level fields through optional_text and required_text, which share one error wording built
 * from a location prefix and a key. Only the entry under kPlatformKey is read, and other platforms
 * are ignored. is_https is the last gate on the package address.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "util/json_depth.h"

namespace auro::updater {
namespace {

using json = nlohmann::json;

// A member that must be a string when present; nothing when absent or null.
Result<std::optional<std::string>> optional_text(const json& object, const char* key,
                                                 std::string_view where) {
  const auto it = object.find(key);
  // Absent and JSON null both give an empty optional, so "notes": null reads like no notes; any
  // other non-string type fails.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail("the update manifest's " + std::string(where) + std::string(key) +
                " is not a text");
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, const char* key, std::string_view where) {
  auto value = optional_text(object, key, where);
  if (!value) return fail(value.error());
  // An empty string counts as missing. `where` prefixes the key: "" gives "the update manifest has
  // no version", and "linux-x86_64 " gives "the update manifest has no linux-x86_64 url".
  if (!*value || (*value)->empty()) {
    return fail("the update manifest has no " + std::string(where) + std::string(key));
  }
  return std::move(**value);
}

}  // namespace

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  return true;
}

Result<Manifest> parse_manifest(std::string_view text) {
  // Passing false as the third argument makes a parse error return a discarded value instead of
  // throwing.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("the update manifest is not valid JSON");
  if (nested_deeper_than(doc, kMaxJsonDepth)) return fail("the update manifest nests too deeply");
  if (!doc.is_object()) return fail("the update manifest is not a JSON object");

  Manifest m;
  auto version = required_text(doc, "version", "");
  if (!version) return fail(version.error());
  auto semver = config::parse_semver(*version);
  if (!semver) return fail("the update manifest's version is not a semantic version: " + *version);
  m.version = std::move(*semver);
  auto notes = optional_text(doc, "notes", "");
  if (!notes) return fail(notes.error());
  m.notes = std::move(*notes);
  auto date = optional_text(doc, "pub_date", "");
  if (!date) return fail(date.error());
  m.pub_date = std::move(*date);

  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return fail("the update manifest has no platforms");
  }
  const auto entry = platforms->find(std::string(kPlatformKey));
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("the update manifest has no package for " + std::string(kPlatformKey));
  }
  const std::string where = std::string(kPlatformKey) + " ";
  auto url = required_text(*entry, "url", where);
  if (!url) return fail(url.error());
  if (!is_https(*url)) return fail("the update package address is not https: " + *url);
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return fail(signature.error());
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  return m;
}

}  // namespace auro::updater
