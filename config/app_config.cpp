/*
 * Derives the configuration's strings (security policy, server and update addresses, updater
 * settings) from the compile-time constants, and parses semantic versions and simple URLs into
 * their structs. parse_semver peels off build metadata after the first '+', then the pre-release
 * after the first '-', and only then splits the three numeric fields. Both parsers return a
 * failure quoting the whole input on any malformed part, and both use parse_number, which rejects
 * empty text, leading zeros and anything from_chars does not consume entirely.
 */
#include "config/app_config.h"

#include <charconv>

namespace auro::config {
namespace {

// "0" passes but "01" fails. A sign, a non-digit or a value beyond uint64 fails because from_chars
// then reports an error or stops early.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers of [0-9A-Za-z-]. In a pre-release (`numbers_plain`)
// an all-digit identifier has no leading zero, as it is compared by value.
bool valid_identifiers(std::string_view s, bool numbers_plain) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // Using <= lets a trailing dot reach an empty final part, so "rc." and "a..b" are rejected like
  // "".
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) dot = s.size();
    const std::string_view part = s.substr(start, dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                      (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    const bool number = part.find_first_not_of("0123456789") == std::string_view::npos;
    // Only the pre-release applies this: "alpha.01" is invalid there, while a build identifier
    // "001" is accepted.
    if (numbers_plain && number && part.size() > 1 && part[0] == '0') return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::string security_policy() {
  // The space adds the IPC origin as one more source of connect-src, the base's last directive.
  return std::string(kSecurityPolicyBase) + " " + std::string(kIpcOrigin);
}

std::string server_base_url() { return "https://" + std::string(kServerHost); }

std::string update_endpoint() { return server_base_url() + "/auro/latest.json"; }

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json s;
  s["endpoints"] = nlohmann::ordered_json::array({update_endpoint()});
  s["pubkey"] = std::string(kUpdaterPubkey);
  s["windows"] = {{"installMode", "passive"}};
  return s;
}

std::string SemVer::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("invalid version: " + std::string(text)); };
  SemVer v;
  std::string_view core = text;
  // '+' is split first because build metadata may itself contain '-': "1.0.0-rc.1+b-7" gives build
  // "b-7" and pre "rc.1".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return bad();
    core = core.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-x-y" gets pre "x-y", which is valid since '-' is an
  // identifier character.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = core.substr(dash + 1);
    if (!valid_identifiers(v.pre, true)) return bad();
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch)) {
    return bad();
  }
  return v;
}

Result<Url> parse_url(std::string_view text) {
  const auto bad = [&] { return fail("invalid URL: " + std::string(text)); };
  const auto sep = text.find("://");
  // sep == 0 rejects an empty scheme such as "://host".
  if (sep == std::string_view::npos || sep == 0) return bad();
  Url u;
  u.scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  // With no '/', substr takes the whole rest as authority and the path becomes "/".
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last ':' splits off the port; "host:" fails on the empty number, and port 0 or anything
  // above 65535 fails the range check.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(colon + 1), port) || port == 0 || port > 65535) {
      return bad();
    }
    u.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return bad();
  u.host = authority;
  return u;
}

}  // namespace auro::config
