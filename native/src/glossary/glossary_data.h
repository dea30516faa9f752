// The built-in gaming glossary: the document compiled into the executable,
// read once per process on first use into languages, groups and layers.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace auro {

// One layer: key to replacement, keyed by the exact bytes of the key as the
// document gives it (nothing trimmed, re-cased or normalised).
using GlossaryLayer = std::unordered_map<std::string, std::string>;

// The glossary of one group (kind of game): four layers, applied in this order.
struct Layers {
  GlossaryLayer calls;  // whole phrase to its answer
  GlossaryLayer terms;  // term hidden behind a placeholder, to its translation
  GlossaryLayer pre;    // slang to plain wording, before the model
  GlossaryLayer fixes;  // the model's wording to the gamers' wording
};

// The glossary of one language: group name ("common", "shooter", ...) to Layers.
struct Groups {
  std::unordered_map<std::string, Layers> groups;
};

// Language code ("en": English speech into Russian, "ru": Russian speech into
// English) to its groups.
using BuiltinGlossary = std::unordered_map<std::string, Groups>;

// The built-in glossary. The first call reads the compiled-in document (other
// threads calling meanwhile wait for it); every call returns the same
// immutable map, which lives until the process ends and is safe to read from
// any thread without a lock. A document that did not parse gives the empty map
// for the whole run.
const BuiltinGlossary& builtin_glossary();

// The compiled-in document, exactly as stored in the project.
std::string_view builtin_glossary_document();

// Reads the compiled-in document; never fails (see read_glossary_document).
BuiltinGlossary load_glossary();

// Reads a glossary document: one JSON object, only white space after it.
// Text that is not such a document gives the empty map. When an object holds
// a key twice, the last occurrence counts.
BuiltinGlossary read_glossary_document(std::string_view document);

// The members of the document's top-level object whose values read as Groups,
// whatever their names; the other members (the editors' "_comment" among
// them) are dropped without a message.
BuiltinGlossary collect_languages(nlohmann::json::object_t members);

// A Groups value: an object whose member "groups" is an object of group name
// to Layers (other members ignored), or an array of exactly one such object of
// groups. Fails with a diagnostic text naming "struct Groups".
Result<Groups> read_groups(const nlohmann::json& value);

// A Layers value: an object with the optional members "calls", "terms", "pre"
// and "fixes" (other members ignored), or an array of at most four layers in
// that order (missing ones are empty). Each layer must be an object whose
// values are all strings. Fails with a diagnostic text naming "struct Layers".
Result<Layers> read_layers(const nlohmann::json& value);

}  // namespace auro
