/*
 * Turns audio-tagging output into at most one sound event per call. tag_sound asks the classifier
 * for the top kTagTopK classes, and pick_tags maps each known class name to a key through
 * kTagTable, keeping those above its threshold. choose_tag sorts the kept tags, picks the first
 * key whose cool-down has passed and records the instant in TaggerState's map, and emit_sound
 * sends it. load_tagger builds the classifier from two files under the models folder; without a
 * classifier, tag_sound does nothing.
 */
#include "asr/sound_tagger.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "asr/sherpa_handles.h"
#include "report/log.h"

namespace auro {
namespace {

constexpr float kMinProb = 0.3f;
constexpr float kMinMusicProb = 0.55f;
constexpr std::string_view kMusic = "music";

struct TagRow {
  std::string_view label;
  std::string_view key;
};

// Several labels share one key ("Dog" and "Bark" both give "dog"), so pick_tags can return the
// same key twice; choose_tag still emits only one.
constexpr std::array<TagRow, 40> kTagTable{{
    {"Dog", "dog"},
    {"Bark", "dog"},
    {"Cat", "cat"},
    {"Meow", "cat"},
    {"Yell", "shouting"},
    {"Shout", "shouting"},
    {"Screaming", "shouting"},
    {"Children shouting", "shouting"},
    {"Boom", "explosion"},
    {"Explosion", "explosion"},
    {"Cough", "cough"},
    {"Music", "music"},
    {"Siren", "siren"},
    {"Ambulance (siren)", "siren"},
    {"Police car (siren)", "siren"},
    {"Civil defense siren", "siren"},
    {"Fire engine, fire truck (siren)", "siren"},
    {"Alarm", "alarm"},
    {"Car alarm", "alarm"},
    {"Alarm clock", "alarm"},
    {"Smoke detector, smoke alarm", "alarm"},
    {"Knock", "knock"},
    {"Glass", "glass"},
    {"Shatter", "glass"},
    {"Giggle", "laughter"},
    {"Snicker", "laughter"},
    {"Laughter", "laughter"},
    {"Belly laugh", "laughter"},
    {"Chuckle, chortle", "laughter"},
    {"Singing", "singing"},
    {"Thunder", "thunder"},
    {"Cheering", "cheering"},
    {"Applause", "cheering"},
    {"Ringtone", "phone"},
    {"Telephone bell ringing", "phone"},
    {"Whistling", "whistling"},
    {"Fusillade", "gunfire"},
    {"Machine gun", "gunfire"},
    {"Gunshot, gunfire", "gunfire"},
    {"Crying, sobbing", "crying"},
}};

class SherpaSoundClassifier final : public SoundClassifier {
 public:
  explicit SherpaSoundClassifier(SherpaTagger t) : t_(std::move(t)) {}
  std::vector<AudioEvent> classify(std::span<const float> samples, int top_k) override {
    return t_.compute(samples, top_k);
  }

 private:
  SherpaTagger t_;
};

bool is_file(const std::filesystem::path& p) {
  // With the error_code overload, an unreadable path counts as not a file instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string_view> tag_of_label(std::string_view class_name) {
  for (const TagRow& row : kTagTable) {
    // The scan is linear and the first matching row wins.
    if (row.label == class_name) return row.key;
  }
  return std::nullopt;
}

std::vector<PickedTag> pick_tags(std::span<const AudioEvent> events) {
  std::vector<PickedTag> out;
  for (const AudioEvent& e : events) {
    auto key = tag_of_label(e.name);
    // Skipping NaN keeps the comparison in sort_tags a strict weak ordering.
    if (!key || std::isnan(e.prob)) continue;
    // For example, "Music" at 0.5 is dropped because it needs 0.55, while "Dog" at 0.5 is kept.
    const float need = *key == kMusic ? kMinMusicProb : kMinProb;
    if (e.prob >= need) out.push_back({*key, e.prob});
  }
  return out;
}

void sort_tags(std::vector<PickedTag>& tags) {
  // For example, [music 0.9, dog 0.4, cat 0.6] sorts to cat 0.6, dog 0.4, music 0.9.
  std::stable_sort(tags.begin(), tags.end(), [](const PickedTag& a, const PickedTag& b) {
    const bool am = a.key == kMusic, bm = b.key == kMusic;
    if (am != bm) return !am;
    return a.prob > b.prob;  // picked probabilities are never NaN
  });
}

std::chrono::seconds tag_cooldown(std::string_view key) {
  return key == kMusic ? std::chrono::seconds(45) : std::chrono::seconds(5);
}

std::optional<std::string_view> choose_tag(std::vector<PickedTag> tags,
                                           std::map<std::string, SteadyTime, std::less<>>& cooldowns,
                                           SteadyTime now) {
  sort_tags(tags);
  for (const PickedTag& tag : tags) {
    auto it = cooldowns.find(tag.key);
    if (it != cooldowns.end()) {
      // A recorded instant later than `now` holds the tag back instead of producing a negative
      // elapsed time.
      if (it->second > now) continue;
      // duration_cast truncates, so 4.9 s counts as 4 s and a "dog" tag is held until 5 full
      // seconds have passed.
      auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
      if (whole < tag_cooldown(tag.key)) continue;
    }
    // Only the emitted key gets a new instant; keys that were held back keep their old one.
    cooldowns.insert_or_assign(std::string(tag.key), now);
    return tag.key;
  }
  return std::nullopt;
}

void emit_sound(EventSink& events, std::string_view key) { events.emit("sound", nlohmann::json(key)); }

void tag_sound(TaggerState& state, std::span<const float> samples, SteadyTime now, EventSink& events) {
  if (!state.classifier) return;
  std::vector<AudioEvent> classes = state.classifier->classify(samples, kTagTopK);
  if (auto key = choose_tag(pick_tags(classes), state.cooldowns, now)) emit_sound(events, *key);
}

std::optional<std::pair<std::string, std::string>> tagger_files(const std::filesystem::path& models_dir) {
  const std::filesystem::path folder = models_dir / kTaggerFolder;
  const std::filesystem::path model = folder / kTaggerModelFile;
  const std::filesystem::path labels = folder / kTaggerLabelsFile;
  if (!is_file(model) || !is_file(labels)) return std::nullopt;
  // The paths are returned as strings because the tagger config stores c_str pointers into them.
  return std::pair{model.string(), labels.string()};
}

std::optional<TaggerState> load_tagger(const std::filesystem::path& models_dir) {
  auto files = tagger_files(models_dir);
  if (!files) return std::nullopt;
  SherpaOnnxAudioTaggingConfig config{};  // zero = not given: zipformer
  // These pointers point into `files`, which lives until create has returned.
  config.model.ced = files->first.c_str();
  config.model.num_threads = 1;
  config.model.debug = 0;
  config.model.provider = "cpu";
  config.labels = files->second.c_str();
  config.top_k = 5;
  auto tagger = SherpaTagger::create(config);
  if (!tagger) return std::nullopt;
  log_line("sound tagger loaded");
  // The cool-down map starts empty, so the first tag of each key is never held back.
  return TaggerState{std::make_unique<SherpaSoundClassifier>(std::move(*tagger)), {}};
}

}  // namespace auro
