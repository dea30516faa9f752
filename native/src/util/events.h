// Where the core's events go. The desktop shell implements it for the real
// windows; tests and background modules receive it by reference, so no module
// below the shell needs to know about windows or web views.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace auro {

// Payloads keep their members in insertion order: records with declared
// fields go out in that order, free-form objects (built from nlohmann::json)
// in the byte order they already have.
using EventPayload = nlohmann::ordered_json;

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window. Fire-and-forget: a failed delivery is ignored.
  // Callable from any thread; delivery happens on the main thread.
  virtual void emit(std::string_view event, const EventPayload& payload) = 0;
  // To the window with this label only (e.g. "overlay").
  virtual void emit_to(std::string_view label, std::string_view event,
                       const EventPayload& payload) = 0;
};

}  // namespace auro
