/*
 * Applies the glossary layers to text. Each layer's single pattern finds candidates, and the
 * lower-cased match is looked up in the layer's keys to choose its replacement.
 * apply_terms_and_pre turns terms into numbered markers recorded in a PlaceholderList.
 * restore_terms later finds the markers with mark_pattern and rebuilds each canonical marker to
 * look up its replacement; lookup_call matches the whole normalized phrase.
 */
#include "glossary/glossary_apply.h"

#include <stdexcept>

#include "glossary/case_mapping.h"
#include "glossary/text_normalize.h"

namespace auro {

std::optional<std::string_view> lookup_call(const Glossary& glossary, std::string_view text) {
  // Skips normalize_phrase when there are no calls.
  if (glossary.calls.empty()) return std::nullopt;
  auto found = glossary.calls.find(normalize_phrase(text));
  if (found == glossary.calls.end()) return std::nullopt;
  return std::string_view(found->second);
}

std::string apply_layer(const CompiledLayer& layer, std::string_view text, const LayerRule& rule) {
  if (!layer.pattern) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Keys were lowered with the same lowercase() at compile time. A match that is not a key leaves
  // `copied` unmoved, so its text is kept by the next append.
  layer.pattern->for_each_match(text, [&](const RegexMatch& m) {
    auto hit = layer.keys.find(lowercase(text.substr(m.begin, m.end - m.begin)));
    if (hit == layer.keys.end()) return;
    out.append(text, copied, m.begin - copied);
    out += rule(hit->second);
    copied = m.end;
  });
  out.append(text, copied);
  return out;
}

PreparedText apply_terms_and_pre(const Glossary& glossary, std::string_view text) {
  PreparedText prepared;
  auto& list = prepared.placeholders;
  std::string hidden = apply_layer(glossary.terms, text, [&list](const std::string& value) {
    // Numbered by list size, so the first occurrence gets "ZQ1" and the second "ZQ2", even when
    // both are the same term.
    std::string marker = "ZQ" + std::to_string(list.size() + 1);
    list.push_back(Placeholder{marker, value});
    return marker;
  });
  // pre runs on the text that already has markers, so its keys never see words hidden as terms.
  prepared.text = apply_layer(glossary.pre, hidden, [](const std::string& value) { return value; });
  return prepared;
}

namespace {

// Example: replacement "Foo" turns "Foo - bar" into "Foo, bar". The search resumes after the
// replaced part.
std::string replace_dash_after(std::string_view text, const std::string& replacement) {
  const std::string needle = replacement + " - ";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, copied)) {
    out.append(text, copied, at - copied);
    out += replacement;
    out += ", ";
    copied = at + needle.size();
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::string restore_terms(std::string_view text, const PlaceholderList& placeholders) {
  if (placeholders.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // group1 holds the digits, and "ZQ" is added back, so "ЗК 1" looks up "ZQ1" while "ZQ01" finds
  // no placeholder and stays. An unmatched marker is kept by the later append.
  mark_pattern().for_each_match(text, [&](const RegexMatch& m) {
    std::string key = "ZQ";
    key.append(m.group1);
    for (const auto& placeholder : placeholders) {
      if (placeholder.marker == key) {
        out.append(text, copied, m.begin - copied);
        out += placeholder.replacement;
        copied = m.end;
        break;
      }
    }
  });
  out.append(text, copied);
  // Runs over the whole output once for each placeholder, including text that did not come from a
  // marker.
  for (const auto& placeholder : placeholders) out = replace_dash_after(out, placeholder.replacement);
  return out;
}

std::string apply_fixes(const Glossary& glossary, std::string_view text) {
  return apply_layer(glossary.fixes, text, [](const std::string& value) { return value; });
}

const Regex& mark_pattern() {
  static const Regex pattern = [] {
    auto regex = Regex::compile("[ZЗ3]\\s?[QКK]\\s?(\\d+)");
    // A constant pattern that does not compile is a fault of the program itself.
    if (!regex) throw std::logic_error("mark pattern");
    return std::move(*regex);
  }();
  return pattern;
}

}  // namespace auro
