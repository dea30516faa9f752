// What one capture listens to: every output device, one device, or one program
// given by its process ids. A plain value, copied wherever it goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace auro {

struct SystemTarget {
  bool operator==(const SystemTarget&) const = default;
};

struct AppTarget {
  std::uint32_t pid = 0;
  std::vector<std::uint32_t> pids;  // the program's processes, `pid` first
  bool operator==(const AppTarget&) const = default;
};

struct DeviceTarget {
  std::string id;  // output device id as the device list gives it
  bool operator==(const DeviceTarget&) const = default;
};

// Declared in this order; the JSON tag is "system", "app" or "device".
using Target = std::variant<SystemTarget, AppTarget, DeviceTarget>;

// Reads a target from an already parsed JSON value: an object tagged by
// "kind" or an array whose first element is the tag. The error text follows
// the usual JSON-reader wording ("missing field `kind`", "invalid length 0,
// expected ..."). A page's message arrives as a JSON value serialised from a
// script object, so it never carries a duplicate key.
Result<Target> target_from_json(const nlohmann::json& value);

// The log form: System, App { pid: 7, pids: [7, 9] }, Device { id: "x" }.
std::string target_debug(const Target& target);

// The JSON form that the listen payload and `last_source` carry; reading it
// back with target_from_json gives the same target.
nlohmann::json target_to_json(const Target& target);

// The process ids a capture opens and watches: for an app, `pids` with `pid`
// put in front when it is missing (order and duplicates otherwise kept);
// empty for the other kinds.
std::vector<std::uint32_t> app_pids(const Target& target);

// `text` between double quotes with backslash escapes for quotes,
// backslashes and control characters, as log lines show names and ids.
std::string debug_quoted(std::string_view text);

}  // namespace auro
