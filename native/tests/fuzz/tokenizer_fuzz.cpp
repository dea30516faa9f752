// Fuzz target for the tokenizer.json reader and the tokenizer itself. The
// first byte chooses what the rest is: a raw Precompiled character map, a whole
// tokenizer.json to read (and, when it reads, to encode and decode with), or a
// text to encode and ids to decode with the fixture tokenizer. Any input must give a result or an error text,
// never a crash, a sanitizer report or an endless loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mt/precompiled_charsmap.h"
#include "mt/tokenizer.h"

namespace {

const auro::mt::Tokenizer* fixture() {
  static const auro::mt::Tokenizer* tokenizer = [] {
    auto t = auro::mt::Tokenizer::from_file(AURO_FUZZ_TOKENIZER);
    return t ? new auro::mt::Tokenizer(std::move(*t)) : nullptr;
  }();
  return tokenizer;
}

void exercise(const auro::mt::Tokenizer& t, std::string_view text) {
  auto ids = t.encode(text);
  if (ids) {
    (void)t.decode(*ids, true);
    (void)t.decode(*ids, false);
  }
  std::vector<std::uint32_t> raw;
  for (std::size_t i = 0; i + 4 <= text.size() && raw.size() < 64; i += 4) {
    raw.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) |
                  (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8) |
                  (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 2])) << 16));
  }
  (void)t.decode(raw, true);
  (void)t.token_to_id(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2) {
    // A raw character map: its trie and offsets are trusted by nothing.
    auto map = auro::mt::PrecompiledCharsmap::parse(rest);
    if (map) {
      (void)map->normalize("Привет\u00a0мир e\u0301 \ufb01 abc \r\n 😀");
      (void)map->normalize(rest.substr(0, 64));
    }
  } else if (data[0] & 1) {
    auto t = auro::mt::Tokenizer::from_json(rest);
    if (t) exercise(*t, "Привет, мир! Hello </s> eng_Latn  x\u00a0y");
  } else if (const auto* t = fixture()) {
    exercise(*t, rest);
  }
  return 0;
}
