// One sentence through the encoder and the merged decoder, greedy decoding
// with the attention caches.
#include <unicode/uchar.h>

#include <cmath>

#include "mt/local_translation.h"
#include "util/utf8.h"

namespace auro::mt {
namespace {

// Shape of the empty self-attention cache given before any step; the 0 axis means the tensor holds
// no elements.
const std::vector<std::int64_t> kEmptyCacheShape{1, 16, 0, 64};

bool is_terminator(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }

// Uses ICU's White_Space property, so no-break and other Unicode spaces are trimmed as well as
// ASCII ones.
bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const utf8::Char ch = utf8::decode_or_byte(s, begin);
    if (!is_space(ch.code)) break;
    begin += ch.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && utf8::is_continuation(static_cast<unsigned char>(s[start]))) --start;
    const utf8::Char ch = utf8::decode_or_byte(s, start);
    if (start + ch.length != end || !is_space(ch.code)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// Index of `name` among the session's outputs, or -1.
int output_index(const OrtSessionHandle& session, const std::string& name) {
  const auto& names = session.output_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // An ill-formed byte counts as a character of its own.
    const utf8::Char ch = utf8::decode_or_byte(text, i);
    std::size_t next = i + ch.length;
    bool last = next >= text.size();
    // A terminator followed by another one does not close the sentence, so a run such as "?!"
    // stays together: "Hi?! Ok" gives "Hi?!" and "Ok".
    bool next_is_terminator = !last && is_terminator(utf8::decode_or_byte(text, next).code);
    if (!next_is_terminator && (is_terminator(ch.code) || last)) {
      std::string_view sentence = trim(text.substr(start, next - start));
      // A piece of only white space, such as trailing blanks, trims to empty and is dropped.
      if (!sentence.empty()) out.push_back(sentence);
      start = next;
    }
    i = next;
  }
  return out;
}

std::size_t argmax(std::span<const float> values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Strict greater-than keeps the first of equal maxima, and any comparison with NaN is false,
    // so a NaN never takes over the best index.
    if (values[i] > values[best]) best = i;
  }
  return best;
}

std::vector<std::uint32_t> strip_eos(std::span<const std::int64_t> tokens) {
  std::vector<std::uint32_t> ids;
  // Starting at 2 skips the end id and the target-language id that seed the decoder's token list.
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    if (tokens[i] != kEndId) ids.push_back(static_cast<std::uint32_t>(tokens[i]));
  }
  return ids;
}

Result<std::string> translate_sentence(const LocalTranslator& model, std::string_view sentence,
                                       std::string_view source_code, std::string_view target_code) {
  // Language codes are looked up as ordinary tokens of the vocabulary.
  auto source_id = model.tokenizer.token_to_id(source_code);
  if (!source_id) return fail("язык " + std::string(source_code) + " не знаком модели");
  auto target_id = model.tokenizer.token_to_id(target_code);
  if (!target_id) return fail("язык " + std::string(target_code) + " не знаком модели");
  auto ids = model.tokenizer.encode(sentence);
  if (!ids) return fail(ids.error());

  // Encoder: [source id, sentence ids, end id] with a mask of ones.
  std::vector<std::int64_t> input_ids;
  input_ids.reserve(ids->size() + 2);
  input_ids.push_back(*source_id);
  for (std::uint32_t id : *ids) input_ids.push_back(id);
  input_ids.push_back(kEndId);
  const std::vector<std::int64_t> mask(input_ids.size(), 1);
  const std::vector<std::int64_t> row_shape{1, static_cast<std::int64_t>(input_ids.size())};

  std::vector<std::int64_t> state_shape;
  std::vector<float> state;
  {
    // tensor_i64 takes a mutable buffer, so the const mask is copied; both buffers outlive the run
    // because they are declared in this block.
    std::vector<std::int64_t> mask_copy = mask;
    auto ids_value = tensor_i64(input_ids, row_shape);
    if (!ids_value) return fail(ids_value.error());
    auto mask_value = tensor_i64(mask_copy, row_shape);
    if (!mask_value) return fail(mask_value.error());
    auto outputs = model.encoder_session.run({"input_ids", "attention_mask"}, {ids_value->get(), mask_value->get()});
    if (!outputs) return fail(outputs.error());
    int at = output_index(model.encoder_session, "last_hidden_state");
    if (at < 0) return fail("энкодер не вернул состояние");
    auto view = read_float_tensor((*outputs)[static_cast<std::size_t>(at)].get());
    if (!view) return fail(view.error());
    state_shape = view->shape;
    // The state is copied out because the view points into outputs, which are freed at the end of
    // this block.
    state.assign(view->data, view->data + view->count);
  }

  const std::size_t positions = model.cache_inputs.size();
  std::vector<OrtValuePtr> encoder_cache(positions);
  std::vector<OrtValuePtr> decoder_cache(positions);

  // One decoder run; cache_values[i] is the value for cache input i.
  auto run_decoder = [&](std::vector<std::int64_t>& step_ids, bool use_cache,
                         const std::vector<const OrtValue*>& cache_values) -> Result<std::vector<OrtValuePtr>> {
    std::vector<std::int64_t> mask_copy = mask;
    std::vector<float> state_copy = state;
    bool flag = use_cache;
    auto ids_value = tensor_i64(step_ids, {1, static_cast<std::int64_t>(step_ids.size())});
    if (!ids_value) return fail(ids_value.error());
    auto mask_value = tensor_i64(mask_copy, row_shape);
    if (!mask_value) return fail(mask_value.error());
    auto state_value = tensor_f32(state_copy, state_shape);
    if (!state_value) return fail(state_value.error());
    auto flag_value = tensor_bool(flag);
    if (!flag_value) return fail(flag_value.error());
    std::vector<const char*> names{"input_ids", "encoder_attention_mask", "encoder_hidden_states",
                                   "use_cache_branch"};
    std::vector<const OrtValue*> values{ids_value->get(), mask_value->get(), state_value->get(),
                                        flag_value->get()};
    for (std::size_t i = 0; i < positions; ++i) {
      names.push_back(model.cache_inputs[i].c_str());
      values.push_back(cache_values[i]);
    }
    return model.decoder_session.run(names, values);
  };

  // Priming run: the end id alone, no cache; it yields the cross-attention cache.
  {
    // The priming run still passes a value for every cache input, each an empty tensor kept alive
    // by empties.
    std::vector<OrtValuePtr> empties(positions);
    std::vector<const OrtValue*> cache_values(positions);
    for (std::size_t i = 0; i < positions; ++i) {
      auto v = empty_f32(kEmptyCacheShape);
      if (!v) return fail(v.error());
      empties[i] = std::move(*v);
      cache_values[i] = empties[i].get();
    }
    std::vector<std::int64_t> start{kEndId};
    auto outputs = run_decoder(start, false, cache_values);
    if (!outputs) return fail(outputs.error());
    bool any = false;
    for (std::size_t i = 0; i < positions; ++i) {
      // Only outputs whose names contain ".encoder." are kept: they hold the cross-attention cache
      // over the sentence and are reused for every later step.
      if (!contains(model.cache_outputs[i], ".encoder.")) continue;
      int at = output_index(model.decoder_session, model.cache_outputs[i]);
      if (at < 0) continue;
      encoder_cache[i] = std::move((*outputs)[static_cast<std::size_t>(at)]);
      any = any || encoder_cache[i] != nullptr;
    }
    // At least one of those values must be present for decoding to go on.
    if (!any) return fail("модель перевода не отдала кэш внимания");
  }

  // Seeded with the same two ids as the first step's input, so strip_eos can drop them from the
  // result.
  std::vector<std::int64_t> tokens{kEndId, static_cast<std::int64_t>(*target_id)};
  int logits_at = output_index(model.decoder_session, "logits");
  for (int step = 0; step < kStepLimit; ++step) {
    // The first step feeds the end id and the target-language id; later steps feed only the newest
    // token, as the self-attention cache already covers the earlier ones.
    std::vector<std::int64_t> step_ids =
        step == 0 ? std::vector<std::int64_t>{kEndId, static_cast<std::int64_t>(*target_id)}
                  : std::vector<std::int64_t>{tokens.back()};
    // Inputs for this step. The cross-attention values are lent (kept for
    // every step); a self-attention value is handed over and consumed.
    std::vector<OrtValuePtr> owned(positions);
    std::vector<const OrtValue*> cache_values(positions, nullptr);
    for (std::size_t i = 0; i < positions; ++i) {
      // Each slot's previous self-attention value is moved out, so decoder_cache stays empty until
      // this step's outputs refill it.
      OrtValuePtr taken = std::move(decoder_cache[i]);
      if (encoder_cache[i]) {
        cache_values[i] = encoder_cache[i].get();
        continue;  // the taken self-attention value is dropped
      }
      if (taken) {
        owned[i] = std::move(taken);
      } else {
        // Before the first decoder output a slot has no value yet, so an empty cache tensor is
        // given instead.
        auto v = empty_f32(kEmptyCacheShape);
        if (!v) return fail(v.error());
        owned[i] = std::move(*v);
      }
      cache_values[i] = owned[i].get();
    }
    auto outputs = run_decoder(step_ids, true, cache_values);
    // The handed-over values are released as soon as the run has read them.
    owned.clear();  // consumed by the run
    if (!outputs) return fail(outputs.error());
    if (logits_at < 0) return fail("модель перевода не вернула логиты");
    auto logits = read_float_tensor((*outputs)[static_cast<std::size_t>(logits_at)].get());
    if (!logits) return fail(logits.error());
    if (logits->shape.empty()) return fail("пустые логиты");
    std::int64_t vocab = logits->shape.back();
    if (vocab <= 0 || logits->count < static_cast<std::size_t>(vocab)) {
      return fail("логиты короче словаря модели");
    }
    // Only the last position's row is scored: with shape [1, 3, 8] and count 24, the row starts at
    // 24 - 8 = 16.
    std::span<const float> last(logits->data + (logits->count - static_cast<std::size_t>(vocab)),
                                static_cast<std::size_t>(vocab));
    auto next = static_cast<std::int64_t>(argmax(last));
    for (std::size_t i = 0; i < positions; ++i) {
      if (!contains(model.cache_outputs[i], ".decoder.")) continue;
      int at = output_index(model.decoder_session, model.cache_outputs[i]);
      // Self-attention outputs replace the slot's value for the next step; cross-attention slots
      // are left as they are.
      if (at >= 0) decoder_cache[i] = std::move((*outputs)[static_cast<std::size_t>(at)]);
    }
    tokens.push_back(next);
    // Stops at the end id or after kStepLimit steps, whichever comes first; a sentence cut off at
    // the limit is still decoded and returned.
    if (next == kEndId) break;
  }

  auto ids_out = strip_eos(tokens);
  return model.tokenizer.decode(ids_out, true);
}

}  // namespace auro::mt
