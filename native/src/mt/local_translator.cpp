/*
 * Opens the translation model in a fixed order: the runtime library, the encoder session, the
 * decoder session, then tokenizer.json. It then sorts the decoder's attention-cache input and
 * output names by prefix. Each step stops at its first failure, and whatever was already opened is
 * released when its Result goes away.
 */
#include "mt/local_translator.h"

#include <climits>
#include <string>

namespace auro::mt {

bool is_cache_input(std::string_view name) { return name.starts_with("past_key_values"); }

bool is_cache_output(std::string_view name) { return name.starts_with("present"); }

Result<OrtSessionHandle> build_session(const std::filesystem::path& model_dir, std::string_view file_name,
                                       unsigned threads) {
  // The runtime takes an int thread count, so values above INT_MAX are clamped rather than wrapped
  // to a negative number.
  int count = threads > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(threads);
  auto session = OrtSessionHandle::open(model_dir / file_name, count);
  if (!session) return fail("не открылась модель " + std::string(file_name) + ": " + session.error());
  return session;
}

Result<LocalTranslator> load_translator(const std::filesystem::path& model_dir,
                                        const std::filesystem::path& runtime_dll, unsigned threads) {
  if (!runtime_ready(runtime_dll)) return fail("не удалось загрузить onnxruntime-1.28.2-linux-x64.so");
  auto encoder = build_session(model_dir, "encoder_model.onnx", threads);
  if (!encoder) return fail(encoder.error());
  auto decoder = build_session(model_dir, "decoder_merged.onnx", threads);
  if (!decoder) return fail(decoder.error());
  auto tokenizer = Tokenizer::from_file(model_dir / "tokenizer.json");
  if (!tokenizer) return fail(tokenizer.error());

  std::vector<std::string> cache_inputs, cache_outputs;
  for (const std::string& name : decoder->input_names()) {
    if (is_cache_input(name)) cache_inputs.push_back(name);
  }
  for (const std::string& name : decoder->output_names()) {
    if (is_cache_output(name)) cache_outputs.push_back(name);
  }
  // Inputs and outputs are paired by position, so both lists keep the decoder's own order. Only
  // their counts are compared here, and a decoder with no cache inputs at all is refused.
  if (cache_inputs.empty() || cache_inputs.size() != cache_outputs.size()) {
    return fail("неожиданная модель перевода: " + std::to_string(cache_inputs.size()) + " входов кэша, " +
                std::to_string(cache_outputs.size()) + " выходов");
  }
  return LocalTranslator{std::move(*encoder), std::move(*decoder), std::move(*tokenizer), std::move(cache_inputs),
                         std::move(cache_outputs)};
}

}  // namespace auro::mt
