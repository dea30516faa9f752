/*
 * Converts Target between JSON and log text. target_from_json accepts an object or an array. Both
 * forms read the tag with read_kind and then the variant's fields with read_u32, read_pids and
 * read_id, and they return the first failure as error text. target_to_json always writes the
 * object form, which from_object reads back. debug_quoted and target_debug produce the log text,
 * and app_pids gives the process ids that a capture uses.
 */
#include "audio/target.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include "audio/text.h"
#include <optional>

namespace auro {
namespace {

using nlohmann::json;

// The expected-type text shown when the value is neither an object nor an array.
constexpr std::string_view kTargetExpect = "internally tagged enum Target";

// How a value that did not fit is named in an error, in the wording that the
// rest of the core's argument errors use.
std::string unexpected(const json& v) {
  // Names the offending value's type, and its value for scalars, for use in error text.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return cat("boolean `", v.get<bool>() ? "true" : "false", "`");
    case json::value_t::number_unsigned:
      return cat("integer `", v.get<std::uint64_t>(), "`");
    case json::value_t::number_integer:
      return cat("integer `", v.get<std::int64_t>(), "`");
    // to_chars gives the shortest round-trip form. ".0" is added only when that form has no '.',
    // exponent or 'n' (as in "inf" and "nan"). Example: 3.0 prints "3" and becomes "3.0", while
    // 1e20 stays "1e+20".
    case json::value_t::number_float: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      std::string s(buf, res.ptr);
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return cat("floating point `", s, "`");
    }
    case json::value_t::string:
      return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return cat("invalid type: ", unexpected(v), ", expected ", expected);
}

std::string missing(std::string_view field) { return cat("missing field `", field, "`"); }

enum class Kind { System, App, Device };

// The tag must be a string with exactly one of the three lower-case names.
Result<Kind> read_kind(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "system") return Kind::System;
  if (s == "app") return Kind::App;
  if (s == "device") return Kind::Device;
  return fail(cat("unknown variant ", "`" + s + "`", ", expected one of `system`, `app`, `device`"));
}

// Accepts either integer representation, and rejects any float (even 7.0) as an invalid type.
// Example: -1 and 4294967296 both give "invalid value: integer `...`, expected u32".
Result<std::uint32_t> read_u32(const json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return fail(cat("invalid value: integer `", n, "`, expected u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 0xFFFFFFFFll)
      return fail(cat("invalid value: integer `", n, "`, expected u32"));
    return static_cast<std::uint32_t>(n);
  }
  return fail(invalid_type(v, "u32"));
}

// The first bad element fails the whole list; an empty array gives empty pids.
Result<std::vector<std::uint32_t>> read_pids(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::uint32_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto n = read_u32(e);
    if (!n) return fail(n.error());
    out.push_back(*n);
  }
  return out;
}

Result<std::string> read_id(const json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Keys other than those the tag needs are ignored. For an app, "pid" is required and "pids" is
// optional (empty when absent); a bad kind is reported before any other field.
Result<Target> from_object(const json& obj) {
  auto k = obj.find("kind");
  if (k == obj.end()) return fail(missing("kind"));
  auto kind = read_kind(*k);
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case Kind::System:
      return SystemTarget{};
    case Kind::App: {
      AppTarget app;
      auto p = obj.find("pid");
      if (p == obj.end()) return fail(missing("pid"));
      auto pid = read_u32(*p);
      if (!pid) return fail(pid.error());
      app.pid = *pid;
      if (auto ps = obj.find("pids"); ps != obj.end()) {
        auto pids = read_pids(*ps);
        if (!pids) return fail(pids.error());
        app.pids = std::move(*pids);
      }
      return app;
    }
    case Kind::Device: {
      auto i = obj.find("id");
      if (i == obj.end()) return fail(missing("id"));
      auto id = read_id(*i);
      if (!id) return fail(id.error());
      return DeviceTarget{std::move(*id)};
    }
  }
  // Reached by no enumerator; it keeps every path returning a value.
  return fail(missing("kind"));
}

// Example: 1 gives "1 element in sequence" and 2 gives "2 elements in sequence".
std::string elements(std::size_t n) {
  return cat(n, " element", n == 1 ? "" : "s", " in sequence");
}

// Fields follow the tag by position. Example: ["app", 7] gives pid 7 with empty pids, and ["app",
// 7, [], 1] gives "invalid length 3, expected 2 elements in sequence".
Result<Target> from_array(const json& arr) {
  if (arr.empty()) return fail(missing("kind"));
  auto kind = read_kind(arr[0]);
  if (!kind) return fail(kind.error());
  // Counts the fields without the tag, so the lengths in the messages leave the tag out.
  const std::size_t n = arr.size() - 1;  // fields after the tag
  switch (*kind) {
    case Kind::System:
      if (n != 0) return fail(cat("invalid length ", n, ", expected ", elements(0)));
      return SystemTarget{};
    case Kind::App: {
      if (n == 0)
        return fail("invalid length 0, expected struct variant Target::App with 2 elements");
      if (n > 2) return fail(cat("invalid length ", n, ", expected ", elements(2)));
      AppTarget app;
      auto pid = read_u32(arr[1]);
      if (!pid) return fail(pid.error());
      app.pid = *pid;
      if (n == 2) {
        auto pids = read_pids(arr[2]);
        if (!pids) return fail(pids.error());
        app.pids = std::move(*pids);
      }
      return app;
    }
    case Kind::Device: {
      if (n == 0)
        return fail("invalid length 0, expected struct variant Target::Device with 1 element");
      if (n > 1) return fail(cat("invalid length ", n, ", expected ", elements(1)));
      auto id = read_id(arr[1]);
      if (!id) return fail(id.error());
      return DeviceTarget{std::move(*id)};
    }
  }
  return fail(missing("kind"));
}

}  // namespace

// Example: a string "x" gives `invalid type: string "x", expected internally tagged enum Target`.
Result<Target> target_from_json(const nlohmann::json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return fail(invalid_type(value, kTargetExpect));
}

namespace {
std::string hex_escape(unsigned char c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", c);
  return buf;
}
}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += hex_escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters (U+0080..U+009F)
          out += hex_escape(static_cast<unsigned char>(text[i + 1]));
          // Steps over the second byte, which the escape already covered.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Prints pids as stored, without merging pid into them the way app_pids does.
std::string target_debug(const Target& target) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SystemTarget>) {
          return "System";
        } else if constexpr (std::is_same_v<T, AppTarget>) {
          std::string list;
          for (std::size_t i = 0; i < t.pids.size(); ++i)
            list += (i ? ", " : "") + std::to_string(t.pids[i]);
          return cat("App { pid: ", t.pid, ", pids: [", list, "] }");
        } else {
          return cat("Device { id: ", debug_quoted(t.id), " }");
        }
      },
      target);
}

// An app always gets "pids", even when empty, so reading it back gives an equal AppTarget.
nlohmann::json target_to_json(const Target& target) {
  return std::visit(
      [](const auto& t) -> json {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SystemTarget>) {
          return json{{"kind", "system"}};
        } else if constexpr (std::is_same_v<T, AppTarget>) {
          return json{{"kind", "app"}, {"pid", t.pid}, {"pids", t.pids}};
        } else {
          return json{{"kind", "device"}, {"id", t.id}};
        }
      },
      target);
}

// Example: pid 7 with pids [9, 7] gives [9, 7], and pid 7 with [9] gives [7, 9]. Empty pids give
// [7].
std::vector<std::uint32_t> app_pids(const Target& target) {
  const auto* app = std::get_if<AppTarget>(&target);
  if (!app) return {};
  std::vector<std::uint32_t> out = app->pids;
  if (std::find(out.begin(), out.end(), app->pid) == out.end()) out.insert(out.begin(), app->pid);
  return out;
}

}  // namespace auro
