// The glossary passes around one local translation, in calling order:
//   1. lookup_call on the phrase as received; an answer is the whole
//      translation, returned unchanged, and nothing else runs;
//   2. apply_terms_and_pre: the text for the model and its placeholders;
//   3. (the model translates; its sentences are joined with one space)
//   4. restore_terms on the joined text with those placeholders;
//   5. apply_fixes on its result.
// None of them fails or logs, whatever the input. They only read the Glossary
// (which may be shared between threads); each call owns its own outputs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glossary/glossary_compile.h"
#include "glossary/regex.h"

namespace auro {

// One hidden term occurrence of a text.
struct Placeholder {
  std::string marker;       // "ZQ" and its number: "ZQ1", "ZQ2", ... "ZQ10"
  std::string replacement;  // the term's translation, as stored

  bool operator==(const Placeholder&) const = default;
};

// The term occurrences of one text, left to right; entry k (from 1) holds
// the marker "ZQk". Made by apply_terms_and_pre for one text, read by
// restore_terms for that text's translation, then dropped by the caller.
using PlaceholderList = std::vector<Placeholder>;

struct PreparedText {
  std::string text;
  PlaceholderList placeholders;
};

// The answer stored in `calls` for the whole text in normalize_phrase form, or
// nothing. Points into `glossary`, which must outlive it; copy to keep it.
std::optional<std::string_view> lookup_call(const Glossary& glossary, std::string_view text);

// What goes in place of a found key, given its value in the layer's `keys`.
using LayerRule = std::function<std::string(const std::string& value)>;

// One scan of `text` with the layer's pattern: each match whose lower-cased
// text is a key is replaced by what `rule` gives; any other match stays as it
// is (its inside is not searched for shorter keys). Output is never searched
// again. A layer without a pattern leaves the text unchanged.
std::string apply_layer(const CompiledLayer& layer, std::string_view text, const LayerRule& rule);

// Every term of `terms` replaced by the next marker ("ZQ1", "ZQ2", ... for this
// text alone; a term found twice gets two markers), then every phrase of `pre`
// replaced by its plain wording. The model copies the markers through.
PreparedText apply_terms_and_pre(const Glossary& glossary, std::string_view text);

// Puts each placeholder's replacement back in place of its marker, also where
// the model wrote the marker with look-alike letters or one white-space
// character between its parts ("ЗК 1", "Z Q 1", "3Q1", "ZK1"); a marker that
// names no placeholder (such as "ZQ01", or "ZQ3" with two) stays as written.
// Then "<replacement> - " becomes "<replacement>, " for every placeholder's
// replacement. With an empty list the text is returned unchanged.
std::string restore_terms(std::string_view text, const PlaceholderList& placeholders);

// Every key of `fixes` in the translated text replaced by its value.
std::string apply_fixes(const Glossary& glossary, std::string_view text);

// The pattern restore_terms finds markers with, "[ZЗ3]\s?[QКK]\s?(\d+)":
// case-sensitive, Unicode white space and digits. Compiled once per process,
// on first use (concurrent first callers wait), then shared read-only.
const Regex& mark_pattern();

}  // namespace auro
