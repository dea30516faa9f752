// Local translation of one caption text with the LocalTranslator: sentences,
// one encoder run per sentence, a priming run that fills the cross-attention
// cache, then greedy decoding with the self-attention cache carried from step
// to step; all wrapped in the gaming glossary and the clean-up.
//
// Runs on the translation worker thread, which owns the LocalTranslator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mt/local_translator.h"
#include "util/result.h"

namespace auro::mt {

inline constexpr std::int64_t kEndId = 2;
inline constexpr int kStepLimit = 96;

// The translation of `text` (UTF-8, untrimmed) from `source_code` into
// `target_code` (the model's language codes, "rus_Cyrl" / "eng_Latn"), with
// the glossary of the source language and `game`. An empty or blank text gives
// the empty text without running the model. Errors: "язык {} не знаком
// модели", "энкодер не вернул состояние", "модель перевода не отдала кэш
// внимания", "пустые логиты", "модель перевода не вернула логиты", or the
// tokenizer's or the runtime's own text; no partial translation is returned.
Result<std::string> translate_text(const LocalTranslator& model, std::string_view text,
                                   std::string_view source_code, std::string_view target_code,
                                   std::string_view game);

// The sentences of `text`: each ends after a run of terminators (". ! ? …")
// or at the end of the text; trimmed of Unicode white space, empty ones
// dropped. The views point into `text`.
std::vector<std::string_view> split_sentences(std::string_view text);

// The model's translation of one sentence, detokenised, not capitalised.
Result<std::string> translate_sentence(const LocalTranslator& model, std::string_view sentence,
                                       std::string_view source_code, std::string_view target_code);

// Index of the first largest value; NaN never replaces the best; 0 when empty.
std::size_t argmax(std::span<const float> values);

// The token list without its first two ids and without any end id, as ids
// for the tokenizer.
std::vector<std::uint32_t> strip_eos(std::span<const std::int64_t> tokens);

}  // namespace auro::mt
