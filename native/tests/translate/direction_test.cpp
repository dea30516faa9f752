/*
 * Checks how translation settings become a translation direction. A table of JSON settings drives
 * direction_from_settings together with a callback that says whether the local model is complete,
 * and each row expects either no direction or a given source code, target, game and backend. Two
 * more tests go through translation_direction, which takes a Settings pointer and a models folder:
 * null settings give none, and local mode gives a direction only after install_translation_model
 * has filled the folder.
 */
#include "translate/direction.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "test_support/temp_dir.h"
#include "translate_fakes.h"

namespace auro::translate {
namespace {

using nlohmann::json;

// One table row; model_complete is what the completeness callback returns for this row.
struct Case {
  const char* name;
  json settings;
  bool model_complete;
  // Expected direction, or an empty source for none.
  std::string source, target, game;
  BackendKind backend = BackendKind::Cloud;
};

// Rows show exact matching: "Cloud" or a boolean mode gives none, a numeric game falls back to
// "all", an empty game string stays empty, a null translateTo falls back to "ru", and local mode
// with neither lang nor translateTo gives none while cloud gives rus_Cyrl to ru.
TEST(Direction, Table) {
  const std::vector<Case> cases = {
      {"no translate key", json::object(), true, "", "", ""},
      {"settings not an object", json::array({1}), true, "", "", ""},
      {"off", {{"translate", "off"}}, true, "", "", ""},
      {"cloud ru to ru", {{"translate", "cloud"}, {"translateTo", "ru"}, {"lang", "ru"}}, true, "rus_Cyrl", "ru",
       "all", BackendKind::Cloud},
      {"cloud with model missing", {{"translate", "cloud"}}, false, "rus_Cyrl", "ru", "all", BackendKind::Cloud},
      {"local defaults are equal", {{"translate", "local"}}, true, "", "", ""},
      {"local en to ru", {{"translate", "local"}, {"lang", "en"}, {"translateTo", "ru"}}, true, "eng_Latn", "ru",
       "all", BackendKind::Local},
      {"local model incomplete", {{"translate", "local"}, {"lang", "en"}, {"translateTo", "ru"}}, false, "", "",
       ""},
      {"Cloud capitalised", {{"translate", "Cloud"}}, true, "", "", ""},
      {"translate true", {{"translate", true}}, true, "", "", ""},
      {"empty game", {{"translate", "cloud"}, {"game", ""}}, true, "rus_Cyrl", "ru", "", BackendKind::Cloud},
      {"game number", {{"translate", "cloud"}, {"game", 5}}, true, "rus_Cyrl", "ru", "all", BackendKind::Cloud},
      {"lang EN", {{"translate", "cloud"}, {"lang", "EN"}}, true, "rus_Cyrl", "ru", "all", BackendKind::Cloud},
      {"target any text", {{"translate", "cloud"}, {"translateTo", "de"}, {"game", "moba"}}, true, "rus_Cyrl",
       "de", "moba", BackendKind::Cloud},
      {"target null", {{"translate", "local"}, {"translateTo", nullptr}, {"lang", "en"}}, true, "eng_Latn", "ru",
       "all", BackendKind::Local},
  };
  for (const Case& c : cases) {
    // Records whether the completeness callback ran, so cloud rows can require that it never does.
    bool asked = false;
    auto d = direction_from_settings(c.settings, [&] {
      asked = true;
      return c.model_complete;
    });
    // An empty expected source marks a row that must give no direction; the other fields are
    // skipped because there is nothing to read.
    if (c.source.empty()) {
      EXPECT_FALSE(d) << c.name;
      continue;
    }
    // ASSERT ends the test here, since the lines below dereference d.
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->source_code, c.source) << c.name;
    EXPECT_EQ(d->target, c.target) << c.name;
    EXPECT_EQ(d->game, c.game) << c.name;
    EXPECT_EQ(d->backend.kind, c.backend) << c.name;
    // Cloud directions must also carry the game in the backend, and must be decided without asking
    // about the model.
    if (c.backend == BackendKind::Cloud) {
      EXPECT_EQ(d->backend.cloud_game, c.game) << c.name;
      EXPECT_FALSE(asked) << c.name;
    }
  }
}

TEST(Direction, NoSettingsGiveNoDirection) { EXPECT_FALSE(translation_direction(nullptr, {})); }

TEST(Direction, LocalModeLooksAtTheModelsFolder) {
  auro::test::TempDir dir;
  const Settings settings(json{{"translate", "local"}, {"lang", "en"}, {"translateTo", "ru"}});
  // The folder is still empty, so local mode gives none; the same settings succeed once the
  // fixture model is installed.
  EXPECT_FALSE(translation_direction(&settings, dir.path() / "models"));
  test::install_translation_model(dir.path() / "models");
  auto d = translation_direction(&settings, dir.path() / "models");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->backend.kind, BackendKind::Local);
  EXPECT_EQ(d->source_code, "eng_Latn");
}

}  // namespace
}  // namespace auro::translate
