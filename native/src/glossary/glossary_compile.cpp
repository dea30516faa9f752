/*
 * Builds a Glossary for one language and game from the built-in data. The "common" group is merged
 * first, then the chosen group, or every other group in name order, and a later group overwrites
 * an earlier group's key. Each layer is then compiled into one case-insensitive alternation of
 * escaped keys plus a map from lower-cased key to value. Call keys are put into normalize_phrase
 * form for whole-phrase lookup.
 */
#include "glossary/glossary_compile.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "glossary/case_mapping.h"
#include "glossary/text_normalize.h"

namespace auro {
namespace {

// The characters that the pattern must see escaped to match literally.
constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";

// Escapes only ASCII bytes in kSpecial; bytes of multi-byte UTF-8 characters are never in it and
// pass through.
std::string escape_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char c : key) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// insert_or_assign lets the set merged later win a shared key.
void merge_into(Layers& merged, const Layers& set) {
  for (const auto& [k, v] : set.calls) merged.calls.insert_or_assign(k, v);
  for (const auto& [k, v] : set.terms) merged.terms.insert_or_assign(k, v);
  for (const auto& [k, v] : set.pre) merged.pre.insert_or_assign(k, v);
  for (const auto& [k, v] : set.fixes) merged.fixes.insert_or_assign(k, v);
}

}  // namespace

// Longer keys come first so the alternation tries the longest key at each position: with "new" and
// "new york", "new york" is listed first and matches whole. Ties in byte order keep the pattern
// the same on every run.
bool key_order(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() > b.size();
  // std::string_view compares chars through char_traits<char>, which compares
  // as unsigned char: byte order, which is code point order for UTF-8.
  return a < b;
}

std::unordered_map<std::string, std::string> lowercase_keys(const GlossaryLayer& layer) {
  std::unordered_map<std::string, std::string> out;
  out.reserve(layer.size());
  // When two keys lower-case alike, the one later in the layer's iteration order keeps its value.
  for (const auto& [k, v] : layer) out.insert_or_assign(lowercase(k), v);
  return out;
}

std::unordered_map<std::string, std::string> normalize_call_keys(const GlossaryLayer& layer) {
  std::unordered_map<std::string, std::string> out;
  out.reserve(layer.size());
  for (const auto& [k, v] : layer) out.insert_or_assign(normalize_phrase(k), v);
  return out;
}

CompiledLayer compile_layer(const GlossaryLayer& layer) {
  std::vector<std::string_view> sorted;
  sorted.reserve(layer.size());
  // The views point into the layer's keys, which outlive this call.
  for (const auto& entry : layer) sorted.push_back(entry.first);
  std::sort(sorted.begin(), sorted.end(), key_order);

  CompiledLayer compiled;
  compiled.keys = lowercase_keys(layer);
  // With no keys there is no pattern, and apply_layer then returns the text unchanged.
  if (sorted.empty()) return compiled;

  // Example: keys "ab" and "a" give "(?:^|\b)(?:ab|a)(?:\b|$)", so a key matches only at word
  // boundaries or at the ends of the text.
  std::string text = "(?:^|\\b)(?:";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) text.push_back('|');
    text += escape_key(sorted[i]);
  }
  text += ")(?:\\b|$)";
  // A layer is compiled for one phrase and searched once (see Regex::Jit).
  auto regex = Regex::compile(text, Regex::Case::kIgnore, Regex::Jit::kNo);
  if (!regex) throw std::runtime_error("glossary pattern: " + regex.error());
  compiled.pattern = std::move(*regex);
  return compiled;
}

std::optional<Glossary> glossary_for(const BuiltinGlossary& glossary, std::string_view lang,
                                     std::string_view game) {
  auto language = glossary.find(std::string(lang));
  // An unknown language gives nothing; an unknown game gives only the common group.
  if (language == glossary.end()) return std::nullopt;
  const auto& groups = language->second.groups;

  Layers merged;
  if (auto common = groups.find("common"); common != groups.end()) merge_into(merged, common->second);
  if (game.empty() || game == "all") {
    // The data leaves open which group wins a key two groups give; a fixed
    // order keeps the answer the same from run to run.
    std::vector<const std::pair<const std::string, Layers>*> others;
    for (const auto& entry : groups) {
      if (entry.first != "common") others.push_back(&entry);
    }
    // Sorts by group name, so a key that several groups share takes the value of the group that
    // sorts last.
    std::sort(others.begin(), others.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : others) merge_into(merged, entry->second);
  } else if (auto chosen = groups.find(std::string(game)); chosen != groups.end()) {
    merge_into(merged, chosen->second);
  }

  Glossary out;
  out.calls = normalize_call_keys(merged.calls);
  out.terms = compile_layer(merged.terms);
  out.pre = compile_layer(merged.pre);
  out.fixes = compile_layer(merged.fixes);
  return out;
}

// The same selection over the built-in data.
std::optional<Glossary> glossary_for(std::string_view lang, std::string_view game) {
  return glossary_for(builtin_glossary(), lang, game);
}

}  // namespace auro
