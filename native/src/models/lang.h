// The speech language. It selects the speech model and the engine's texts;
// the settings hold it as "ru" or "en".
#pragma once

#include <string_view>

namespace auro {

enum class Lang { Ru, En };

// "Ru" or "En": how log lines and error reports name the language.
constexpr std::string_view lang_name(Lang lang) { return lang == Lang::En ? "En" : "Ru"; }

// "ru" or "en": the settings value and the `language` event payload.
constexpr std::string_view lang_code(Lang lang) { return lang == Lang::En ? "en" : "ru"; }

}  // namespace auro
