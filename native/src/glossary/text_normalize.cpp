/*
 * Builds the key form of phrases and tidies model output. normalize_phrase lower-cases first,
 * filters through keep_word_chars, then collapses white space. The two fixed patterns are compiled
 * through compile_fixed, which turns a compile failure into std::logic_error.
 */
#include "glossary/text_normalize.h"

#include <stdexcept>

#include "glossary/case_mapping.h"

namespace auro {
namespace {

Regex compile_fixed(const char* name, std::string_view text) {
  auto regex = Regex::compile(text);
  // A constant pattern that does not compile is a fault of the program itself.
  if (!regex) throw std::logic_error(std::string(name) + ": " + regex.error());
  return std::move(*regex);
}

}  // namespace

std::string keep_word_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    int32_t c = decode_char(text, at, next);
    // A negative result marks an ill-formed byte: nothing is copied, but `next` still moves past
    // it.
    if (c >= 0) {
      auto cp = static_cast<char32_t>(c);
      if (is_alphabetic(cp) || is_numeric(cp) || is_white_space(cp)) out.append(text.substr(at, next - at));
    }
    at = next;
  }
  return out;
}

std::string normalize_phrase(std::string_view text) {
  std::string kept = keep_word_chars(lowercase(text));
  std::string out;
  out.reserve(kept.size());
  bool in_word = false;
  std::size_t at = 0;
  while (at < kept.size()) {
    std::size_t next = 0;
    int32_t c = decode_char(kept, at, next);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      in_word = false;
    } else {
      // A space goes only between two words, so white space at either end vanishes: "  Hi,
      // there! " gives "hi there".
      if (!in_word && !out.empty()) out.push_back(' ');
      in_word = true;
      out.append(kept, at, next - at);
    }
    at = next;
  }
  return out;
}

std::string capitalize_first(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    int32_t c = decode_char(text, at, next);
    if (c >= 0 && is_alphabetic(static_cast<char32_t>(c))) {
      std::string out(text.substr(0, at));
      out += uppercase_char(text.substr(at, next - at));
      out.append(text.substr(next));
      return out;
    }
    at = next;
  }
  // No alphabetic character at all: the text comes back unchanged.
  return std::string(text);
}

const Regex& space_pattern() {
  // Group 1 holds the punctuation mark, so "$1" keeps it and drops the spaces: "ok !" gives "ok!".
  static const Regex pattern = compile_fixed("space pattern", " +([,.!?;:…])");
  return pattern;
}

const Regex& dash_pattern() {
  // Group 1 is the pronoun; with "$1 " the dash and the space before it go and exactly one space
  // remains.
  static const Regex pattern =
      compile_fixed("dash pattern", "\\b(Он|Она|Оно|Они|Я|Ты|Мы|Вы|He|She|They|I|We|You) [-–—] ");
  return pattern;
}

}  // namespace auro
