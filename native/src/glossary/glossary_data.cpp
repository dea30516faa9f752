/*
 * Turns the compiled-in JSON glossary document into the map of language to groups to layers.
 * read_glossary_document parses the text strictly and hands the top-level members to
 * collect_languages, which keeps each member that read_groups accepts. read_groups reaches the
 * group map through read_group_map, which calls read_layers for each group, and read_layers calls
 * read_layer for each layer. A failure at any depth travels up as a Result text and drops only
 * that one language. builtin_glossary reads the document once and keeps the result in a
 * function-local static.
 */
#include "glossary/glossary_data.h"

#include <array>
#include <utility>

namespace auro {
namespace {

Result<GlossaryLayer> read_layer(const nlohmann::json& value) {
  if (!value.is_object()) return fail(std::string("invalid type: ") + value.type_name() + ", expected a map");
  GlossaryLayer layer;
  for (const auto& [key, replacement] : value.items()) {
    if (!replacement.is_string()) {
      // One value that is not a string fails the whole layer, and through the callers the whole
      // language.
      return fail(std::string("invalid type: ") + replacement.type_name() + ", expected a string");
    }
    layer.insert_or_assign(key, replacement.get<std::string>());
  }
  return layer;
}

Result<std::unordered_map<std::string, Layers>> read_group_map(const nlohmann::json& value) {
  if (!value.is_object()) return fail(std::string("invalid type: ") + value.type_name() + ", expected a map");
  std::unordered_map<std::string, Layers> groups;
  for (const auto& [name, layers_value] : value.items()) {
    auto layers = read_layers(layers_value);
    // A single bad group fails the whole map, so collect_languages drops the language rather than
    // keeping its other groups.
    if (!layers) return fail(layers.error());
    groups.insert_or_assign(name, std::move(*layers));
  }
  return groups;
}

}  // namespace

Result<Layers> read_layers(const nlohmann::json& value) {
  Layers layers;
  // Index i here, in kNames and in an array value all name the same member, so the order calls,
  // terms, pre, fixes must stay the same in all three.
  std::array<GlossaryLayer*, 4> slots = {&layers.calls, &layers.terms, &layers.pre, &layers.fixes};
  if (value.is_object()) {
    static constexpr std::array<const char*, 4> kNames = {"calls", "terms", "pre", "fixes"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      auto member = value.find(kNames[i]);
      // An absent member leaves that layer empty rather than failing.
      if (member == value.end()) continue;
      auto layer = read_layer(*member);
      if (!layer) return fail(layer.error());
      *slots[i] = std::move(*layer);
    }
    return layers;
  }
  if (value.is_array()) {
    // A shorter array fills the first slots only: two elements give calls and terms, with pre and
    // fixes left empty.
    if (value.size() > slots.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Layers with 4 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto layer = read_layer(value[i]);
      if (!layer) return fail(layer.error());
      *slots[i] = std::move(*layer);
    }
    return layers;
  }
  return fail(std::string("invalid type: ") + value.type_name() + ", expected struct Layers");
}

Result<Groups> read_groups(const nlohmann::json& value) {
  Groups groups;
  if (value.is_object()) {
    auto member = value.find("groups");
    // Unlike the layer names, "groups" is required.
    if (member == value.end()) return fail("missing field `groups`, expected struct Groups");
    auto map = read_group_map(*member);
    if (!map) return fail(map.error());
    groups.groups = std::move(*map);
    return groups;
  }
  if (value.is_array()) {
    if (value.size() != 1) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Groups with 1 element");
    }
    auto map = read_group_map(value[0]);
    if (!map) return fail(map.error());
    groups.groups = std::move(*map);
    return groups;
  }
  return fail(std::string("invalid type: ") + value.type_name() + ", expected struct Groups");
}

BuiltinGlossary collect_languages(nlohmann::json::object_t members) {
  BuiltinGlossary glossary;
  for (auto& [code, value] : members) {
    auto groups = read_groups(value);
    // A failing language is skipped without a message; member names are never checked.
    if (groups) glossary.insert_or_assign(code, std::move(*groups));
  }
  return glossary;
}

BuiltinGlossary read_glossary_document(std::string_view document) {
  // Strict reading: no byte-order mark, no comments, nothing but white space
  // after the object.
  if (document.starts_with("\xEF\xBB\xBF")) return {};
  // With exceptions off, a parse error gives a discarded value instead of throwing, which the next
  // line turns into the empty map.
  auto parsed = nlohmann::json::parse(document.begin(), document.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  // The top-level members are moved out of the parsed value rather than copied.
  return collect_languages(std::move(parsed.get_ref<nlohmann::json::object_t&>()));
}

BuiltinGlossary load_glossary() { return read_glossary_document(builtin_glossary_document()); }

const BuiltinGlossary& builtin_glossary() {
  // A function-local static is initialised once, and concurrent first callers wait for it.
  static const BuiltinGlossary glossary = load_glossary();
  return glossary;
}

}  // namespace auro
