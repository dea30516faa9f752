/*
 * Maps each catalogue item to its folder and file list, and answers readiness by checking file by
 * file that regular files exist under the models folder. The ModelFolder values handed out view
 * static arrays, so their spans stay valid for the whole program. model_folder_complete and
 * speech_models_ready build on file_present. speech_model_paths and translation_model_files turn
 * the same names into the paths the engines load, the speech ones as UTF-8 text through
 * path_string.
 */
#include "models/catalog.h"

#include <array>
#include <cstdint>
#include <system_error>

#include "util/utf8.h"

#ifndef AURO_SHERPA_RELEASES_URL
// Can be set at build time; defaults() appends "/asr-models" and "/audio-tagging-models" to it, so
// it takes no trailing slash.
#define AURO_SHERPA_RELEASES_URL "https://github.com/k2-fsa/sherpa-onnx/releases/download"
#endif
#ifndef AURO_MAKER_MODELS_URL
#define AURO_MAKER_MODELS_URL "https://auro.invalid/auro/models"
#endif

namespace auro {
namespace {

// Static storage keeps the ModelFolder spans below from dangling; the order here is the order
// model_folder_complete tests.
constexpr std::array<std::string_view, 4> kRuFiles = {"encoder.int8.onnx", "decoder.onnx",
                                                     "joiner.onnx", "tokens.txt"};
constexpr std::array<std::string_view, 2> kEnFiles = {"model.int8.onnx", "tokens.txt"};
constexpr std::array<std::string_view, 2> kTaggerFiles = {"model.int8.onnx",
                                                         "class_labels_indices.csv"};
constexpr std::array<std::string_view, 4> kTranslationFiles = {
    "encoder_model.onnx", "encoder_model.onnx.data", "decoder_merged.onnx", "tokenizer.json"};

constexpr ModelFolder kRuModel{"sherpa-onnx-nemo-transducer-punct-giga-am-v3-russian-2025-12-16",
                               kRuFiles};
constexpr ModelFolder kEnModel{"sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8", kEnFiles};
constexpr ModelFolder kTaggerModel{"sherpa-onnx-ced-mini-audio-tagging-2024-04-19", kTaggerFiles};
constexpr ModelFolder kTranslationModel{"auro-nllb-600m-int8", kTranslationFiles};

// Goes through std::string so the name's bytes become a native path before the separator is added.
std::filesystem::path join(const std::filesystem::path& base, std::string_view name) {
  return base / std::filesystem::path(std::string(name));
}

}  // namespace

ModelFolder speech_model(Lang lang) { return lang == Lang::En ? kEnModel : kRuModel; }
ModelFolder tagger_model() { return kTaggerModel; }
ModelFolder translation_model() { return kTranslationModel; }

ModelSources ModelSources::defaults() {
  const std::string releases = AURO_SHERPA_RELEASES_URL;
  return ModelSources{releases + "/asr-models", releases + "/audio-tagging-models",
                      AURO_MAKER_MODELS_URL};
}

bool file_present(const std::filesystem::path& path) {
  // The error_code overload keeps status from throwing; any error, a missing path included,
  // answers false.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::is_regular_file(status);
}

bool model_folder_complete(const std::filesystem::path& models_dir, const ModelFolder& model) {
  const auto folder = join(models_dir, model.folder);
  // Stops at the first missing file; an empty list skips the loop and answers true.
  for (const auto name : model.files) {
    if (!file_present(join(folder, name))) return false;
  }
  return true;
}

std::string path_string(std::filesystem::path path) { return utf8::repaired(path.native()); }

bool speech_models_ready(const std::filesystem::path& models_dir, Lang lang) {
  if (!file_present(join(models_dir, kVadFile))) return false;
  return model_folder_complete(models_dir, speech_model(lang));
}

SpeechModelPaths speech_model_paths(const std::filesystem::path& models_dir, Lang lang) {
  const auto folder = join(models_dir, speech_model(lang).folder);
  SpeechModelPaths paths;
  paths.models_dir = models_dir;
  paths.vad = path_string(join(models_dir, kVadFile));
  paths.tokens = path_string(join(folder, "tokens.txt"));
  // These names must match kRuFiles and kEnFiles: Ru gets the three transducer files, En the
  // single CTC model, and none is tested for presence here.
  if (lang == Lang::Ru) {
    paths.files = Transducer{path_string(join(folder, "encoder.int8.onnx")),
                             path_string(join(folder, "decoder.onnx")),
                             path_string(join(folder, "joiner.onnx"))};
  } else {
    paths.files = Ctc{path_string(join(folder, "model.int8.onnx"))};
  }
  return paths;
}

std::optional<TranslationFiles> translation_model_files(const std::filesystem::path& models_dir) {
  TranslationFiles files{join(models_dir, kTranslationModel.folder),
                         join(models_dir, kRuntimeLibraryFile)};
  // Either missing item gives nullopt, with no hint of which one.
  if (!file_present(files.runtime_dll)) return std::nullopt;
  if (!model_folder_complete(models_dir, kTranslationModel)) return std::nullopt;
  return files;
}

}  // namespace auro
