// Sound tags: the CED audio-tagging model of sherpa-onnx classifies a stretch
// of 16 kHz audio, a fixed table maps the few AudioSet classes that matter to
// 18 tag keys, and at most one tag per call leaves as the `sound` event,
// held back while it is in its cool-down.
//
// Everything here runs on the engine thread; TaggerState has no lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asr/speech_parts.h"
#include "util/events.h"

namespace auro {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr const char* kTaggerFolder = "sherpa-onnx-ced-mini-audio-tagging-2024-04-19";
inline constexpr const char* kTaggerModelFile = "model.int8.onnx";
inline constexpr const char* kTaggerLabelsFile = "class_labels_indices.csv";
inline constexpr int kTagTopK = 8;

struct PickedTag {
  std::string_view key;  // one of the 18 fixed keys (static storage)
  float prob = 0;
};

// The tag key of an AudioSet class name (exact, case-sensitive); none for
// every class outside the table.
std::optional<std::string_view> tag_of_label(std::string_view class_name);

// Tags of `events` kept in event order: a known class with probability at
// least 0.3 (0.55 for "music"); NaN never.
std::vector<PickedTag> pick_tags(std::span<const AudioEvent> events);

// Stable order: non-music before music, each group by probability, highest
// first.
void sort_tags(std::vector<PickedTag>& tags);

// Cool-down of a key: 45 s for "music", 5 s for the others.
std::chrono::seconds tag_cooldown(std::string_view key);

// The loaded tagger and its cool-down map (key -> instant last emitted).
struct TaggerState {
  std::unique_ptr<SoundClassifier> classifier;
  std::map<std::string, SteadyTime, std::less<>> cooldowns;
};

// The first of the sorted `tags` that is out of its cool-down at `now`,
// recording `now` for it; none when all are held back.
std::optional<std::string_view> choose_tag(std::vector<PickedTag> tags,
                                           std::map<std::string, SteadyTime, std::less<>>& cooldowns,
                                           SteadyTime now);

// Classifies `samples` and emits at most one `sound` event.
void tag_sound(TaggerState& state, std::span<const float> samples, SteadyTime now, EventSink& events);

// Emits `sound` with the key to every window.
void emit_sound(EventSink& events, std::string_view key);

// (model path, labels path) when both exist as regular files.
std::optional<std::pair<std::string, std::string>> tagger_files(const std::filesystem::path& models_dir);

// Loads the CED tagger when its files are there; none when missing or when
// the library refuses them (silently). Logs "sound tagger loaded".
std::optional<TaggerState> load_tagger(const std::filesystem::path& models_dir);

}  // namespace auro
