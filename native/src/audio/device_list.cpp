/*
 * Lists output endpoints for two uses. The active devices become sorted entries with id, name and
 * default flag, which can be serialised to JSON. Every endpoint becomes a text line for
 * diagnostics. Both enumerations run on a newly spawned thread that makes its own backend, and the
 * caller blocks on its join.
 */
#include "audio/device_list.h"

#include <algorithm>
#include <exception>

#include "util/thread.h"

#include "report/log.h"

namespace auro {
namespace {

template <class T, class F>
std::vector<T> on_fresh_thread(const AudioBackendFactory& make_backend, F body) {
  // The backend is made and used only on the new thread; a missing factory, a null backend or a
  // failed enumeration each yield an empty list.
  auto t = spawn_thread_or_abort("", [&]() -> std::vector<T> {
    auto backend = make_backend ? make_backend() : nullptr;
    if (!backend) return {};
    auto list = backend->output_endpoints();
    return list ? body(*list) : std::vector<T>{};
  });
  return t.join().value_or(std::vector<T>{});
}

}  // namespace

nlohmann::ordered_json devices_json(const std::vector<DeviceEntry>& devices) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& d : devices) {
    nlohmann::ordered_json j;
    j["id"] = d.id;
    j["name"] = d.name;
    j["default"] = d.is_default;
    arr.push_back(std::move(j));
  }
  return arr;
}

void sort_devices(std::vector<DeviceEntry>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    // A default device sorts before any other, and names decide between two of the same kind, e.g.
    // B, A (default), C sorts to A (default), B, C.
    if (a.is_default != b.is_default) return a.is_default;
    return a.name < b.name;
  });
}

std::vector<DeviceEntry> build_devices(const EndpointList& list) {
  std::vector<DeviceEntry> out;
  for (const auto& ep : list.endpoints) {
    // Unlike build_device_lines, this leaves out inactive endpoints and those without an id.
    if (ep.state != EndpointState::Active || !ep.id) continue;
    DeviceEntry d;
    d.id = *ep.id;
    d.is_default = list.default_id && *list.default_id == *ep.id;
    d.name = ep.name.value_or(kUnnamedDevice);
    out.push_back(std::move(d));
  }
  sort_devices(out);
  return out;
}

const char* state_word(EndpointState state) {
  switch (state) {
    case EndpointState::Active: return "Active";
    case EndpointState::Disabled: return "Disabled";
    case EndpointState::NotPresent: return "NotPresent";
    case EndpointState::Unplugged: return "Unplugged";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

std::vector<std::string> build_device_lines(const EndpointList& list) {
  std::vector<std::string> out;
  for (const auto& ep : list.endpoints) {
    // Every endpoint is listed whatever its state, and a missing id never counts as default.
    const bool is_default = ep.id && list.default_id && *list.default_id == *ep.id;
    out.push_back(ep.name.value_or("") + " (" + (ep.state ? state_word(*ep.state) : "") +
                  (is_default ? ", default" : "") + ")");
  }
  return out;
}

std::vector<DeviceEntry> enumerate_devices(const AudioBackendFactory& make_backend) {
  return on_fresh_thread<DeviceEntry>(make_backend, build_devices);
}

std::vector<std::string> enumerate_device_lines(const AudioBackendFactory& make_backend) {
  return on_fresh_thread<std::string>(make_backend, build_device_lines);
}

}  // namespace auro
