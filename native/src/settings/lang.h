// The speech language.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.h"

namespace auro {

enum class Lang { Ru, En };

// JSON form: "ru" / "en".
std::string_view lang_code(Lang lang);
// Log and diagnostics form: "Ru" / "En".
std::string_view lang_name(Lang lang);

// Accepts "ru" or "en", or an object with exactly one member "ru" or "en"
// whose value is null. Anything else fails with the reason.
Result<Lang> lang_from_json(const nlohmann::json& value);

void to_json(nlohmann::json& out, Lang lang);

}  // namespace auro
