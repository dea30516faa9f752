// Internals of Tokenizer shared by its reader and its encoder; not for use
// outside src/mt.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mt/bpe_model.h"
#include "mt/precompiled_charsmap.h"
#include "mt/tokenizer.h"

struct pcre2_real_code_8;

namespace auro::mt {

struct RegexCode {
  pcre2_real_code_8* code = nullptr;
  ~RegexCode();
};

struct NormalizerStep {
  enum class Kind { precompiled, replace_literal, replace_regex, strip, prepend };
  Kind kind = Kind::precompiled;
  std::shared_ptr<PrecompiledCharsmap> charsmap;
  std::string pattern;  // literal pattern, or the text prepended
  std::string content;  // replacement text (literal)
  std::shared_ptr<RegexCode> regex;
  bool left = false;
  bool right = false;
};

enum class PrependScheme { always, first, never };

struct Metaspace {
  std::string replacement;  // one character, UTF-8
  PrependScheme scheme = PrependScheme::always;
  bool split = true;
};

struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
  bool special = false;
};

// One pattern to find in text: the token's content (or its normalised form).
struct AddedPattern {
  std::string text;
  std::uint32_t id = 0;
};

struct Tokenizer::Impl {
  std::vector<NormalizerStep> normalizer;
  std::optional<Metaspace> pre_tokenizer;
  std::optional<Metaspace> decoder;
  BpeModel model;

  std::unordered_map<std::string, std::uint32_t> added_ids;  // content -> id
  std::unordered_map<std::uint32_t, AddedToken> added_by_id;
  std::unordered_set<std::string> special;
  std::vector<AddedPattern> raw_patterns;         // matched before normalising
  std::vector<AddedPattern> normalized_patterns;  // matched after normalising

  // Applies the normaliser chain to one piece of text.
  Result<std::string> normalize(std::string_view text) const;
};

}  // namespace auro::mt
