/*
 * Unit tests of the sound-tagging chain. tag_of_label maps a classifier label to a tag key,
 * pick_tags keeps events above their per-class thresholds, sort_tags orders the candidates,
 * choose_tag applies per-key cool-downs, and tag_sound runs the classifier and emits at most one
 * "sound" event per call. The cool-down map is the state carried between calls: choose_tag writes
 * the emission time of the chosen key back into it, and later calls measure from that time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "asr/engine_fakes.h"
#include "test_support/recording_sink.h"
#include "asr/sound_tagger.h"

namespace auro {
namespace {

using namespace std::chrono_literals;

// Matching is exact: lower case, a trailing space, an empty label and unlisted labels such as
// "Speech" give no key, while several labels may share a key, as Dog and Bark do.
TEST(TagOfLabel, MapsTheTableExactly) {
  struct Case {
    const char* label;
    const char* key;  // null: no tag
  } cases[] = {
      {"Dog", "dog"}, {"Bark", "dog"}, {"Meow", "cat"}, {"Children shouting", "shouting"},
      {"Boom", "explosion"}, {"Cough", "cough"}, {"Music", "music"},
      {"Fire engine, fire truck (siren)", "siren"}, {"Smoke detector, smoke alarm", "alarm"},
      {"Knock", "knock"}, {"Shatter", "glass"}, {"Chuckle, chortle", "laughter"}, {"Singing", "singing"},
      {"Thunder", "thunder"}, {"Applause", "cheering"}, {"Telephone bell ringing", "phone"},
      {"Whistling", "whistling"}, {"Gunshot, gunfire", "gunfire"}, {"Crying, sobbing", "crying"},
      {"dog", nullptr}, {"Speech", nullptr}, {"Dog ", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    auto key = tag_of_label(c.label);
    if (c.key == nullptr) {
      EXPECT_FALSE(key.has_value()) << c.label;
    } else {
      ASSERT_TRUE(key.has_value()) << c.label;
      EXPECT_EQ(*key, c.key);
    }
  }
}

TEST(PickTags, KeepsKnownClassesAboveTheirThresholdsInEventOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Dog at 0.5 and Laughter at 0.3 stay, Cough at 0.29 goes, Speech has no tag, and NaN never
  // passes a threshold. Bark and Dog stay as two entries in input order.
  std::vector<AudioEvent> events = {{"Bark", 0, 0.62f}, {"Dog", 1, 0.5f},     {"Music", 2, 0.7f},
                                    {"Speech", 3, 0.99f}, {"Cough", 4, 0.29f}, {"Laughter", 5, 0.3f},
                                    {"Siren", 6, nan}};
  auto picked = pick_tags(events);
  ASSERT_EQ(picked.size(), 4u);
  EXPECT_EQ(picked[0].key, "dog");
  EXPECT_EQ(picked[1].key, "dog");
  EXPECT_EQ(picked[2].key, "music");
  EXPECT_EQ(picked[3].key, "laughter");
  // Two identical Music events give one tag that carries the larger probability, 0.55.
  std::vector<AudioEvent> music = {{"Music", 0, 0.5f}, {"Music", 0, 0.55f}};
  auto m = pick_tags(music);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FLOAT_EQ(m[0].prob, 0.55f);
}

TEST(SortTags, PutsMusicLastAndHigherFirst) {
  // Music is sorted after everything despite its 0.9; the others go by falling probability, so cat
  // at 0.8 comes before the dogs at 0.4.
  std::vector<PickedTag> tags = {{"music", 0.9f}, {"dog", 0.4f}, {"cat", 0.8f}, {"dog", 0.4f}};
  sort_tags(tags);
  EXPECT_EQ(tags[0].key, "cat");
  EXPECT_EQ(tags[1].key, "dog");
  EXPECT_EQ(tags[3].key, "music");
}

TEST(ChooseTag, CoolDownsHoldTagsBack) {
  const SteadyTime t0 = SteadyTime{} + 1h;
  struct Case {
    const char* name;
    const char* key;
    // A negative value puts the stored instant after now, which still holds the tag back.
    std::chrono::milliseconds since;  // since the last emission of the key
    bool emitted;
  } cases[] = {
      {"4.9 s after", "dog", 4900ms, false}, {"5.0 s after", "dog", 5000ms, true},
      {"music 44 s after", "music", 44000ms, false}, {"music 45 s after", "music", 45000ms, true},
      {"stored instant in the future", "dog", -1000ms, false},
  };
  for (const Case& c : cases) {
    std::map<std::string, SteadyTime, std::less<>> cooldowns{{c.key, t0}};
    auto got = choose_tag({{c.key, 0.9f}}, cooldowns, t0 + c.since);
    EXPECT_EQ(got.has_value(), c.emitted) << c.name;
    if (c.emitted) {
      // Emitting a key resets its cool-down to the emission instant.
      EXPECT_EQ(cooldowns[c.key], t0 + c.since) << c.name;
    }
  }
}

TEST(ChooseTag, ATagInItsCoolDownLetsTheNextOneThrough) {
  const SteadyTime t0 = SteadyTime{} + 1h;
  std::map<std::string, SteadyTime, std::less<>> cooldowns{{"dog", t0}};
  // Dog is 1 s into its cool-down; cat is picked ahead of music at 0.99, and the map grows to two
  // keys.
  auto got = choose_tag({{"dog", 0.9f}, {"cat", 0.4f}, {"music", 0.99f}}, cooldowns, t0 + 1s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "cat");
  EXPECT_EQ(cooldowns.size(), 2u);
}

TEST(TagSound, EmitsAtMostOneTagPerCall) {
  test::ClassifierLog log;
  // The classifier gives the same three events on every call.
  log.answer = {{"Bark", 0, 0.62f}, {"Dog", 1, 0.5f}, {"Music", 2, 0.7f}};
  TaggerState state{std::make_unique<test::FakeClassifier>(log), {}};
  test::RecordingSink sink;
  std::vector<float> audio(100, 0.1f);
  const SteadyTime t0 = SteadyTime{} + 1h;
  tag_sound(state, audio, t0, sink);
  tag_sound(state, audio, t0 + 1s, sink);
  tag_sound(state, audio, t0 + 2s, sink);
  // t0 gives dog; t0+1s gives music because dog has cooled only 1 s; at t0+2s both are cooling; at
  // t0+5s dog has cooled 5 s while music still waits.
  tag_sound(state, audio, t0 + 5s, sink);
  EXPECT_EQ(sink.payloads("sound"), (std::vector<nlohmann::json>{"dog", "music", "dog"}));
}

}  // namespace
}  // namespace auro
