/*
 * Tests for the language setting. current_lang treats only the exact string "en" under "lang" as
 * English and gives Ru for every other value or type. lang_from_json accepts a bare string or a
 * single-key object whose value is null, and reports each bad shape with its own exact error text.
 * Lang converts to JSON as the lowercase string, and lang_name gives the capitalised name.
 */
#include "settings/lang.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/settings.h"

namespace auro {
namespace {

using nlohmann::json;

TEST(CurrentLang, OnlyExactEnIsEnglish) {
  struct Case {
    json settings;
    Lang want;
  } cases[] = {
      {json::object(), Lang::Ru},
      {json{{"lang", "en"}}, Lang::En},
      {json{{"lang", "ru"}}, Lang::Ru},
      {json{{"lang", "EN"}}, Lang::Ru},
      {json{{"lang", "en-US"}}, Lang::Ru},
      {json{{"lang", " en"}}, Lang::Ru},
      {json{{"lang", 1}}, Lang::Ru},
      {json{{"lang", json{{"en", nullptr}}}}, Lang::Ru},
      {json{{"lang", nullptr}}, Lang::Ru},
  };
  // The object form {"en": null}, which lang_from_json accepts, still gives Ru here.
  for (const auto& c : cases) {
    const Settings settings(c.settings);
    EXPECT_EQ(current_lang(settings), c.want) << c.settings.dump();
  }
}

TEST(LangJson, Reading) {
  struct Case {
    json value;
    std::optional<Lang> want;
    std::string error;
  } cases[] = {
      {json("ru"), Lang::Ru, ""},
      {json("en"), Lang::En, ""},
      {json{{"en", nullptr}}, Lang::En, ""},
      {json{{"ru", nullptr}}, Lang::Ru, ""},
      {json("de"), std::nullopt, "unknown variant `de`, expected `ru` or `en`"},
      {json("EN"), std::nullopt, "unknown variant `EN`, expected `ru` or `en`"},
      {json{{"en", true}}, std::nullopt, "invalid type: boolean, expected null"},
      {json{{"de", nullptr}}, std::nullopt, "unknown variant `de`, expected `ru` or `en`"},
      {json::object(), std::nullopt, "invalid length 0, expected an object with a single key"},
      {json{{"en", nullptr}, {"ru", nullptr}}, std::nullopt,
       "invalid length 2, expected an object with a single key"},
      {json(1), std::nullopt, "invalid type: number, expected a string or an object"},
      {json(nullptr), std::nullopt, "invalid type: null, expected a string or an object"},
      {json::array({"en"}), std::nullopt, "invalid type: array, expected a string or an object"},
  };
  // The checks run in order: the type of the value, then the object's length, then the key's name,
  // then the key's value. So {"en": true} fails on its value type, while {"de": null} fails on the
  // name.
  for (const auto& c : cases) {
    auto got = lang_from_json(c.value);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.value.dump() << ": " << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.value.dump();
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(LangJson, Forms) {
  // A Lang is written as the plain string, never in the object form that reading also accepts.
  EXPECT_EQ(json(Lang::Ru), json("ru"));
  EXPECT_EQ(json(Lang::En), json("en"));
  EXPECT_EQ(lang_name(Lang::Ru), "Ru");
  EXPECT_EQ(lang_name(Lang::En), "En");
}

}  // namespace
}  // namespace auro
