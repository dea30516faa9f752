// The local translation model: encoder and merged decoder sessions, the
// tokenizer, and the names of the decoder's attention-cache inputs and
// outputs, loaded from the translation model's folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mt/onnx_runtime.h"
#include "mt/tokenizer.h"
#include "util/result.h"

namespace auro::mt {

// Owned by the translation worker from a successful load to the end of its
// run and used by that thread alone. Invariant: cache_inputs is not empty and
// cache_outputs has as many names; position i of the two lists pairs the
// output of one decoder run with the input of the next. Dropping it releases
// both sessions and the tokenizer.
struct LocalTranslator {
  OrtSessionHandle encoder_session;
  OrtSessionHandle decoder_session;
  Tokenizer tokenizer;
  std::vector<std::string> cache_inputs;   // in the decoder's input order
  std::vector<std::string> cache_outputs;  // in the decoder's output order
};

// Loads the model of `model_dir` on the runtime library `runtime_dll` with
// `threads` intra-op threads per session. Only the first call of the process
// loads the library; its outcome holds for every later call. Errors:
//   "не удалось загрузить onnxruntime-1.28.2-linux-x64.so"
//   "не открылась модель {file}: {runtime message}" (encoder, then decoder)
//   the tokenizer reader's text for tokenizer.json
//   "неожиданная модель перевода: {n} входов кэша, {m} выходов"
// What was built before a failure is released.
Result<LocalTranslator> load_translator(const std::filesystem::path& model_dir,
                                        const std::filesystem::path& runtime_dll, unsigned threads);

// One session from `file_name` in `model_dir`; "не открылась модель {}: {}" on failure.
Result<OrtSessionHandle> build_session(const std::filesystem::path& model_dir, std::string_view file_name,
                                       unsigned threads);

// Begins with "past_key_values", byte for byte.
bool is_cache_input(std::string_view name);
// Begins with "present", byte for byte.
bool is_cache_output(std::string_view name);

}  // namespace auro::mt
