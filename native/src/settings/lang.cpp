/*
 * Converts Lang to and from its JSON forms. lang_from_json accepts a plain string or a one-member
 * object whose value is null, and each failure text names what was found and what was expected.
 */
#include "settings/lang.h"

#include <string>

namespace auro {
namespace {

Result<Lang> from_variant(const std::string& name) {
  if (name == "ru") return Lang::Ru;
  if (name == "en") return Lang::En;
  return fail("unknown variant `" + name + "`, expected `ru` or `en`");
}

}  // namespace

std::string_view lang_code(Lang lang) { return lang == Lang::En ? "en" : "ru"; }

std::string_view lang_name(Lang lang) { return lang == Lang::En ? "En" : "Ru"; }

Result<Lang> lang_from_json(const nlohmann::json& value) {
  if (value.is_string()) return from_variant(value.get<std::string>());
  if (value.is_object()) {
    // For example {"en": null} gives En, {"en": 1} fails as invalid type number, and both {} and a
    // two-member object fail on their length.
    if (value.size() != 1) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected an object with a single key");
    }
    auto member = value.begin();
    auto lang = from_variant(member.key());
    if (!lang) return lang;
    if (!member.value().is_null()) {
      return fail(std::string("invalid type: ") + member.value().type_name() + ", expected null");
    }
    return lang;
  }
  return fail(std::string("invalid type: ") + value.type_name() +
              ", expected a string or an object");
}

void to_json(nlohmann::json& out, Lang lang) { out = std::string(lang_code(lang)); }

}  // namespace auro
