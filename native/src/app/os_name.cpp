/*
 * Reads the system's long name from an os-release file: it takes the PRETTY_NAME line and strips
 * shell-style quoting.
 */
#include "app/os_name.h"

#include "util/files.h"

namespace auro {
namespace {

// A shell-style value: double or single quotes, backslash escapes inside
// double quotes.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // A backslash keeps the character after it verbatim, so \" becomes a plain quote; a lone
      // trailing backslash is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::string pretty_name_of(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::string found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Drops the carriage return of CRLF line ends so the closing quote is still last.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Each matching line overwrites found, so the last PRETTY_NAME wins.
    if (line.starts_with(kKey)) found = unquote(line.substr(kKey.size()));
  }
  return found;
}

std::string os_long_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const std::string text = read_file(path).value_or(std::string());
    // Only an unreadable or empty first file falls through to the second; a readable file without
    // PRETTY_NAME yields an empty name.
    if (!text.empty()) return pretty_name_of(text);
  }
  return {};
}

}  // namespace auro
