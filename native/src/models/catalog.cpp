#include "models/catalog.h"

#include <array>
#include <cstdint>
#include <system_error>

#ifndef AURO_SHERPA_RELEASES_URL
#define AURO_SHERPA_RELEASES_URL "https://github.com/k2-fsa/sherpa-onnx/releases/download"
#endif
#ifndef AURO_MAKER_MODELS_URL
#define AURO_MAKER_MODELS_URL "https://auro.invalid/auro/models"
#endif

namespace auro {
namespace {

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

std::filesystem::path join(const std::filesystem::path& base, std::string_view name) {
  return base / std::filesystem::path(std::string(name));
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not start one (the caller then replaces one byte).
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return len;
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
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::is_regular_file(status);
}

bool model_folder_complete(const std::filesystem::path& models_dir, const ModelFolder& model) {
  const auto folder = join(models_dir, model.folder);
  for (const auto name : model.files) {
    if (!file_present(join(folder, name))) return false;
  }
  return true;
}

std::string path_string(std::filesystem::path path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::string_view rest = raw;
  while (!rest.empty()) {
    const std::size_t len = utf8_sequence_length(rest);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      rest.remove_prefix(1);
    } else {
      out.append(rest.substr(0, len));
      rest.remove_prefix(len);
    }
  }
  return out;
}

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
  if (!file_present(files.runtime_dll)) return std::nullopt;
  if (!model_folder_complete(models_dir, kTranslationModel)) return std::nullopt;
  return files;
}

}  // namespace auro
