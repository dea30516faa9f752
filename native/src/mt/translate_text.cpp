// The glossary and the clean-up around the model's sentence translations.
#include <exception>

#include "glossary/glossary_apply.h"
#include "glossary/glossary_compile.h"
#include "glossary/text_normalize.h"
#include "mt/local_translation.h"
#include "util/utf8.h"

namespace auro::mt {

// Translates text with a local model, sentence by sentence, and wraps that in glossary steps when
// a glossary exists for the source language and game. A glossary lookup that answers the whole
// text is returned as is and skips the model. Otherwise glossary terms become placeholders before
// translation and are put back after it. The joined result then gets the glossary's fixes, the
// space and dash replacements and a capital first letter.
Result<std::string> translate_text(const LocalTranslator& model, std::string_view text,
                                   std::string_view source_code, std::string_view target_code,
                                   std::string_view game) {
  std::optional<Glossary> glossary;
  try {
    // Only the first two bytes of the source code pick the glossary, so "en-US" looks up "en", and
    // a code shorter than two bytes is passed whole; an exception thrown here becomes a failed
    // result.
    glossary = glossary_for(source_code.substr(0, std::min<std::size_t>(2, source_code.size())), game);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  std::string prepared;
  PlaceholderList placeholders;
  if (glossary) {
    // This early answer skips restoring, fixes, the space and dash clean-up and capitalization.
    if (auto answer = lookup_call(*glossary, text)) return std::string(*answer);
    PreparedText p = apply_terms_and_pre(*glossary, text);
    prepared = std::move(p.text);
    placeholders = std::move(p.placeholders);
  } else {
    prepared.assign(text);
  }

  std::string joined;
  bool first = true;
  for (std::string_view sentence : split_sentences(prepared)) {
    auto translated = translate_sentence(model, sentence, source_code, target_code);
    // One failed sentence fails the whole text, and sentences already translated are dropped.
    if (!translated) return fail(translated.error());
    if (!first) joined.push_back(' ');
    joined += capitalize_first(*translated);
    first = false;
  }

  // This also runs without a glossary, with an empty placeholder list.
  std::string result = restore_terms(joined, placeholders);
  if (glossary) result = apply_fixes(*glossary, result);
  result = space_pattern().replace_all(result, kSpaceReplacement);
  result = dash_pattern().replace_all(result, kDashReplacement);
  return capitalize_first(result);
}

}  // namespace auro::mt
