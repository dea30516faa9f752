// The fixed catalogue of models and the runtime library in the models folder,
// and the readiness queries the rest of the application asks before loading a
// model or offering a feature.
//
// There is no catalogue file, version or checksum on disk: the names below are
// the whole truth. The queries only look at the file system, never create or
// change anything and never fail; they keep no state, so every call reflects
// the disk at that moment. All functions here are safe to call from any thread
// at any time, also while a download of the same item is running (an item
// whose folder is being replaced reads as absent for a moment).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "settings/lang.h"

namespace auro {

// One catalogue item that is a folder of its own in the models folder (and,
// with ".tar.bz2" appended, the name of its archive). `files` are the names
// that make it complete, in the order they are tested.
struct ModelFolder {
  std::string_view folder;
  std::span<const std::string_view> files;
};

// Single-file items, directly in the models folder.
inline constexpr std::string_view kVadFile = "silero_vad.onnx";
inline constexpr std::string_view kRuntimeLibraryFile = "onnxruntime-1.28.2-linux-x64.so";
// The SHA-256 of the only runtime library we accept (ONNX Runtime 1.28.2 for
// Linux x86-64); anything else the server sends is refused.
inline constexpr std::string_view kRuntimeLibrarySha256 =
    "4b3607aebd1784b26b6f9b20e4bd974c7ab8287043e4d095cb7d2cb40b5e566e";

// The speech model that `lang` selects (the detector serves both languages).
ModelFolder speech_model(Lang lang);
// The sound tagger, shared by both languages and part of no readiness answer.
ModelFolder tagger_model();
// The local translation model.
ModelFolder translation_model();

// Where the catalogue is downloaded from: base addresses without a trailing
// slash. An archive lives at base + "/" + folder + ".tar.bz2", a plain file at
// base + "/" + file name. Injected so tests can point them at a local server.
struct ModelSources {
  std::string asr_models;            // release tag "asr-models"
  std::string audio_tagging_models;  // release tag "audio-tagging-models"
  std::string maker_models;          // the maker's server, "/auro/models"

  // The addresses this build was configured with.
  static ModelSources defaults();
};

// A catalogue file counts as present when its path, links followed, names a
// regular file. Missing paths, directories, dangling links and unreadable
// metadata all count as absent. Size and content are not looked at.
bool file_present(const std::filesystem::path& path);

// True when every file of `model` inside models_dir/model.folder is present.
// An empty file list counts as complete.
bool model_folder_complete(const std::filesystem::path& models_dir, const ModelFolder& model);

// The path as UTF-8 text; byte sequences that are not UTF-8 become U+FFFD.
std::string path_string(std::filesystem::path path);

struct Transducer {
  std::string encoder;
  std::string decoder;
  std::string joiner;
};

struct Ctc {
  std::string model;
};

// The model files of one speech language: Transducer for Ru, Ctc for En.
using SpeechModelFiles = std::variant<Transducer, Ctc>;

// What the speech engine loads. Owns its values; all text paths are UTF-8.
struct SpeechModelPaths {
  std::filesystem::path models_dir;  // the tagger is found through it
  std::string vad;
  std::string tokens;
  SpeechModelFiles files;
};

struct TranslationFiles {
  std::filesystem::path model_dir;
  std::filesystem::path runtime_dll;
};

// True when the detector and every file of the language's speech model are
// present.
bool speech_models_ready(const std::filesystem::path& models_dir, Lang lang);

// The paths the speech engine loads for `lang`. Tests nothing: callers ask
// speech_models_ready first.
SpeechModelPaths speech_model_paths(const std::filesystem::path& models_dir, Lang lang);

// Both paths when the runtime library and every file of the translation
// model are present; nullopt otherwise.
std::optional<TranslationFiles> translation_model_files(const std::filesystem::path& models_dir);

}  // namespace auro
