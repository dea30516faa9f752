// How deeply a JSON value nests, found without recursion: values from the
// pages and the settings file are bounded before anything copies, prints or
// compares them, since nlohmann's copy and dump recurse once per level.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace auro {

// Levels of objects and lists that the settings and the pages' messages may
// nest: a text or number is 0 levels, {"a": []} is 2.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether `value` nests more than `levels` levels. Stops at the first path
// that does; works for json and ordered_json alike.
template <class Json>
bool nested_deeper_than(const Json& value, std::size_t levels) {
  std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [v, above] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (above + 1 > levels) return true;
    for (const auto& child : *v) todo.emplace_back(&child, above + 1);
  }
  return false;
}

}  // namespace auro
