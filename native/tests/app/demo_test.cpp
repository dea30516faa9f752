// Demo phrases, their drafts, ids and pauses.
#include <gtest/gtest.h>

#include "app/demo.h"
#include "app_harness.h"

namespace auro {
namespace {

using nlohmann::json;
using test::AppHarness;

TEST(DemoDrafts, EnglishFirstPhraseGivesEightDraftsWithoutPunctuation) {
  const auto drafts = demo_drafts(demo_phrases(Lang::En)[0]);
  EXPECT_EQ(drafts, (std::vector<std::string>{"Hey", "Hey Can", "Hey Can you", "Hey Can you hear",
                                              "Hey Can you hear me", "Hey Can you hear me Join",
                                              "Hey Can you hear me Join the", "Hey Can you hear me Join the voice"}));
}

TEST(DemoDrafts, DraftCountsPerLanguage) {
  std::size_t ru = 0, en = 0;
  for (auto p : demo_phrases(Lang::Ru)) ru += demo_drafts(p).size();
  for (auto p : demo_phrases(Lang::En)) en += demo_drafts(p).size();
  EXPECT_EQ(ru, 28u);
  EXPECT_EQ(en, 37u);
  EXPECT_EQ(demo_drafts("Привет! Слышишь меня? Заходи в голосовой канал.")[1], "Привет Слышишь");
  EXPECT_TRUE(demo_drafts("one").empty());
}

TEST(DemoPhrases, BothLanguages) {
  EXPECT_EQ(demo_phrases(Lang::Ru)[4], "Ставлю вард у реки, смотри на карту.");
  EXPECT_EQ(demo_phrases(Lang::En)[2], "Careful, there are three of them, fall back.");
}

// The process's counter: the first demo of the run starts at 2^40, the next
// demo goes on from there. Only this test touches it.
TEST(Demo, PlaysTheCurrentLanguageWithProcessWideIds) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  EXPECT_EQ(demo_ids().load(), 1099511627776u);

  demo(*h.app);
  // The thread's short sleeps return at once; wait for its last caption.
  std::vector<json> captions;
  for (int i = 0; i < 500 && captions.size() < 33; ++i) {
    h.shell.wait_and_run(std::chrono::milliseconds(20));
    captions = h.events_named("caption");
  }
  ASSERT_EQ(captions.size(), 33u);  // 28 drafts + 5 finals
  EXPECT_EQ(captions[0], (json{{"id", 1099511627776u}, {"text", "Привет"}, {"final", false}}));
  EXPECT_EQ(captions[6], (json{{"id", 1099511627776u},
                               {"text", "Привет! Слышишь меня? Заходи в голосовой канал."},
                               {"final", true}}));
  EXPECT_EQ(captions[7]["id"], 1099511627777u);
  EXPECT_EQ(captions.back()["id"], 1099511627780u);
  EXPECT_EQ(captions.back()["final"], true);
  const auto first = std::find_if(h.shell.events.begin(), h.shell.events.end(),
                                  [](const auto& e) { return e.event == "caption"; });
  ASSERT_NE(first, h.shell.events.end());
  EXPECT_EQ(first->text, R"({"id":1099511627776,"text":"Привет","final":false})");

  // Pauses: 230 ms after each draft, 1.4 s after each final. The pause after
  // the last caption is taken just after it is sent: wait for it too.
  const auto last_pause_taken = [&] {
    std::lock_guard lock(h.gate->mutex);
    const auto& sleeps = h.gate->short_sleeps;
    return std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(1400)) >= 5;
  };
  for (int i = 0; i < 500 && !last_pause_taken(); ++i) h.shell.wait_and_run(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(h.gate->mutex);
    const auto& sleeps = h.gate->short_sleeps;
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(230)), 28);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(1400)), 5);
  }

  // After a switch to English the next demo plays English, ids going on.
  h.app->auro().settings.update([](json& s) { s["lang"] = "en"; });
  h.shell.events.clear();
  demo(*h.app);
  captions.clear();
  for (int i = 0; i < 500 && captions.size() < 42; ++i) {
    h.shell.wait_and_run(std::chrono::milliseconds(20));
    captions = h.events_named("caption");
  }
  ASSERT_EQ(captions.size(), 42u);
  EXPECT_EQ(captions[0], (json{{"id", 1099511627781u}, {"text", "Hey"}, {"final", false}}));
  EXPECT_EQ(captions[8]["text"], "Hey! Can you hear me? Join the voice channel.");
}

TEST(Demo, EventsStopWhenTheApplicationIsGone) {
  std::atomic<std::uint64_t> ids{5};
  test::AppHarness h;
  h.make();
  const AppRef ref = h.app->ref();
  h.app.reset();
  play_demo(ref, [](std::chrono::milliseconds) {}, demo_phrases(Lang::En), ids);
  h.shell.run_pending();
  EXPECT_TRUE(h.shell.events.empty());
  EXPECT_EQ(ids.load(), 10u);
}

}  // namespace
}  // namespace auro
