// Builds a translation model folder in a temporary directory from the tiny
// fixture models, with a chosen decoder or encoder variant.
#pragma once

#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"

namespace auro::mt::test {

inline const std::filesystem::path kFixtures = AURO_MT_FIXTURES;

struct ModelFolder {
  auro::test::TempDir dir;

  explicit ModelFolder(const std::string& decoder = "decoder_merged.onnx",
                       const std::string& encoder = "encoder_model.onnx", bool with_tokenizer = true) {
    namespace fs = std::filesystem;
    if (!encoder.empty()) {
      fs::copy_file(kFixtures / encoder, path() / "encoder_model.onnx");
      // The encoder's weights stay in the data file that its graph names.
      fs::copy_file(kFixtures / (encoder + ".data"), path() / (encoder + ".data"));
    }
    if (!decoder.empty()) fs::copy_file(kFixtures / decoder, path() / "decoder_merged.onnx");
    if (with_tokenizer) fs::copy_file(kFixtures / "tokenizer.json", path() / "tokenizer.json");
  }
  const std::filesystem::path& path() const { return dir.path(); }
};

}  // namespace auro::mt::test
