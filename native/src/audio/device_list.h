// The output devices the user can listen to as a whole, and their one-line
// descriptions for the diagnostics report.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/backend.h"

namespace auro {

struct DeviceEntry {
  std::string id;  // the `id` of a device target
  std::string name;
  bool is_default = false;  // "default" in JSON
  bool operator==(const DeviceEntry&) const = default;
};

inline constexpr const char* kUnnamedDevice = "Устройство";

// {"id","name","default"} in this order.
nlohmann::ordered_json devices_json(const std::vector<DeviceEntry>& devices);

// Stable: the default device first, then by name as UTF-8 bytes.
void sort_devices(std::vector<DeviceEntry>& devices);

// Active devices with a readable id, unreadable names as "Устройство", sorted.
std::vector<DeviceEntry> build_devices(const EndpointList& list);

// One line per device in the system's order: "<name> (<state>[, default])",
// unreadable parts left empty.
std::vector<std::string> build_device_lines(const EndpointList& list);

// "Active", "Disabled", "NotPresent", "Unplugged".
const char* state_word(EndpointState state);

// The listings on a fresh thread joined at once; no sound system, a failing
// enumeration or an uncaught failure on that thread give an empty list.
std::vector<DeviceEntry> enumerate_devices(const AudioBackendFactory& make_backend);
std::vector<std::string> enumerate_device_lines(const AudioBackendFactory& make_backend);

}  // namespace auro
