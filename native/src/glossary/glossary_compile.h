// The glossary of one language and game, merged from the built-in glossary's
// groups and compiled into search patterns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "glossary/glossary_data.h"
#include "glossary/regex.h"

namespace auro {

// One merged layer ready for searching. Immutable once built; a const
// CompiledLayer may be read by several threads at once.
struct CompiledLayer {
  // Every key of the layer, lower-cased, to its replacement as stored.
  std::unordered_map<std::string, std::string> keys;
  // Finds every key as a whole word, in any letter case, longest key first;
  // absent exactly when `keys` is empty. Its text holds the keys as stored
  // (not lower-cased): look a found text up in `keys` after lowercase().
  std::optional<Regex> pattern;
};

// The glossary of one language and game. Owned by the caller; immutable once
// built, so a const Glossary may be shared between threads.
struct Glossary {
  // Whole phrase, in normalize_phrase form, to its answer as stored.
  std::unordered_map<std::string, std::string> calls;
  CompiledLayer terms;
  CompiledLayer pre;
  CompiledLayer fixes;
};

// The glossary for `lang` (a two-letter code, compared bytewise: "en", "ru")
// and `game` (the game setting: "all" or empty for every group, or a group
// name such as "shooter"), built from the built-in glossary; nothing when the
// language has none. Group "common" is always the base; a game group's entry
// overrides the base's entry with the same key. With "all", the other groups
// are merged in ascending byte order of their names, so of two groups giving
// one key differently the later name wins. A game that names no group of the
// language (or "common", or "All") gives "common" alone.
//
// Builds a new glossary and compiles three patterns on every call; runs on
// the caller's thread without a lock. Throws std::runtime_error
// "glossary pattern: <engine message>" when a layer's pattern does not
// compile (a fault of the data; the built-in data always compiles).
std::optional<Glossary> glossary_for(std::string_view lang, std::string_view game);

// The same from a given glossary instead of the built-in one.
std::optional<Glossary> glossary_for(const BuiltinGlossary& glossary, std::string_view lang,
                                     std::string_view game);

// Compiles one merged layer: keys sorted by key_order, escaped, joined into
// "(?:^|\b)(?:k1|k2|...)(?:\b|$)" and compiled ignoring letter case. Throws as
// glossary_for does.
CompiledLayer compile_layer(const GlossaryLayer& layer);

// Every key lower-cased (Unicode default full mapping), values copied.
std::unordered_map<std::string, std::string> lowercase_keys(const GlossaryLayer& layer);

// Every key passed through normalize_phrase, values copied.
std::unordered_map<std::string, std::string> normalize_call_keys(const GlossaryLayer& layer);

// True when key `a` comes before key `b` in a pattern: longer in UTF-8 bytes
// first, equal lengths in ascending byte order.
bool key_order(std::string_view a, std::string_view b);

}  // namespace auro
