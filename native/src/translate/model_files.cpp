/*
 * Narrows the catalogue's translation-model lookup to the two paths needed here, and gives nothing
 * when the catalogue finds none.
 */
#include "translate/model_files.h"

#include "models/catalog.h"

namespace auro::translate {

std::optional<ModelFiles> find_model_files(const std::filesystem::path& models_dir) {
  auto files = translation_model_files(models_dir);
  if (!files) return std::nullopt;
  return ModelFiles{files->model_dir, files->runtime_dll};
}

}  // namespace auro::translate
