// The translation model's files as the model catalogue finds them, kept in a
// file of its own so that the catalogue's headers stay out of the rest.
#pragma once

#include <filesystem>
#include <optional>

namespace auro::translate {

struct ModelFiles {
  std::filesystem::path model_dir;
  std::filesystem::path runtime_dll;
};

// Both paths when the model and the runtime library are complete on disk.
std::optional<ModelFiles> find_model_files(const std::filesystem::path& models_dir);

}  // namespace auro::translate
