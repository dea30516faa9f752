// The first library load of the process fails, so every later load fails too,
// even with the good library.
#include <gtest/gtest.h>

#include <fstream>

#include "mt/local_translator.h"
#include "model_folder.h"

namespace auro::mt {
namespace {

TEST(RuntimeLoad, AFailedFirstLoadHoldsForTheWholeProcess) {
  test::ModelFolder folder;
  auto bad = folder.path() / "onnxruntime-1.28.2-linux-x64.so";
  std::ofstream(bad) << "not a library";
  auto first = load_translator(folder.path(), bad, 2);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "не удалось загрузить onnxruntime-1.28.2-linux-x64.so");

  std::filesystem::copy_file(AURO_ORT_LIBRARY, bad, std::filesystem::copy_options::overwrite_existing);
  auto second = load_translator(folder.path(), bad, 2);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "не удалось загрузить onnxruntime-1.28.2-linux-x64.so");
  auto third = load_translator(folder.path(), AURO_ORT_LIBRARY, 2);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "не удалось загрузить onnxruntime-1.28.2-linux-x64.so");
}

}  // namespace
}  // namespace auro::mt
