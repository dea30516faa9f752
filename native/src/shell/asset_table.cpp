/*
 * Decompresses embedded assets on demand and collects the policy hashes for a page; both readers
 * look up exact keys in the perfect-hash maps.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace auro::shell {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The buffer doubles each time the decoder asks for more room and is cut to the written length
  // at the end: a 100-byte stream of 300 bytes grows 100, 200, 400, then shrinks to 300.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 64));
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  for (;;) {
    // The pointers are recomputed on each pass because the resize below may move the buffer.
    std::size_t avail_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // trailing garbage after the stream
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // The whole input is given at once, so a request for more input means the stream is truncated.
    return std::nullopt;  // error, or the input ended inside the stream
  }
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = assets.find(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->stored);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view page) const {
  std::vector<std::string_view> out;
  // The shared script hashes come first, then the page's own.
  for (const CspHash& h : script_hashes) out.push_back(h.value);
  if (const PageHashes* p = pages.find(page)) {
    for (const CspHash& h : p->hashes) out.push_back(h.value);
  }
  return out;
}

}  // namespace auro::shell
