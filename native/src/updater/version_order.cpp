/*
 * Orders two semantic versions. compare_versions compares major, minor and patch, then the
 * pre-release parts. It splits those at dots with next_identifier and compares them pair by pair
 * with compare_identifiers. That function passes all-digit identifiers to compare_numbers, which
 * compares digit strings of any length without converting them.
 */
#include "updater/version_order.h"

#include <algorithm>
#include <string_view>

namespace auro::updater {
namespace {

bool is_number(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of any length: without leading zeros, the longer is the larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // Leading zeros are stripped, but a single zero is kept. E.g. "007" against "12": "7" is
  // shorter, so it is less.
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal lengths the digits compare as text: "19" < "21".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = is_number(a), nb = is_number(b);
  if (na && nb) return compare_numbers(a, b);
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  // Two text identifiers compare by byte, so "alpha" < "beta" and "Beta" < "alpha".
  return a.compare(b) <=> 0;
}

std::string_view next_identifier(std::string_view& rest) {
  const auto dot = rest.find('.');
  const std::string_view id = rest.substr(0, dot);
  // Returns the part before the first dot and moves `rest` past it; the last part empties `rest`.
  // E.g. "rc.1" gives "rc" and leaves "1".
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return id;
}

}  // namespace

std::strong_ordering compare_versions(const config::SemVer& a, const config::SemVer& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x <=> y;
  }
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return std::strong_ordering::equal;
    // Only one side is a pre-release, and that side is older: 1.0.0-rc < 1.0.0.
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::string_view ra = a.pre, rb = b.pre;
  while (!ra.empty() && !rb.empty()) {
    if (auto c = compare_identifiers(next_identifier(ra), next_identifier(rb)); c != 0) return c;
  }
  // One list ran out, so the longer list is newer: "alpha" < "alpha.1". Equal lengths give equal.
  return !ra.empty() <=> !rb.empty();
}

}  // namespace auro::updater
