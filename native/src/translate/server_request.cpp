/*
 * Turns one phrase's samples into a 16 kHz mono 16-bit WAV body, appends the percent-encoded query
 * to the endpoint, and posts both on the worker's ServerClient. translate_on_server then maps a
 * missing answer, the status, an oversized body and a broken body to error texts in that order,
 * and reads a whole 200 body as JSON.
 */
#include "translate/server_request.h"

#include <cmath>
#include <cstdint>

#include "util/http.h"
#include "util/url.h"

#ifndef AURO_TRANSLATE_ENDPOINT
#error "AURO_TRANSLATE_ENDPOINT must be set by the build"
#endif

namespace auro::translate {
namespace {

// Little-endian, low byte first, as the RIFF header fields and the PCM samples require.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// curl's texts for a broken body name no address today; should one ever do,
// the installation id in the query must still not reach a text.
std::string without_address(std::string text, std::string_view url, std::string_view endpoint,
                            std::string_view install_id) {
  // Each search resumes after the inserted text, so a `with` that contains `what` is not replaced
  // again; an empty `what`, such as an id not yet set, returns at once because it would match at
  // every position.
  const auto replace_all = [&text](std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  };
  // The whole URL goes first, while it still holds the encoded id; then the encoded and the raw id
  // are replaced wherever they appear on their own.
  replace_all(url, endpoint);
  replace_all(percent_encode(install_id), "…");
  replace_all(install_id, "…");
  return text;
}

}  // namespace

std::string default_translate_endpoint() { return AURO_TRANSLATE_ENDPOINT; }

std::string wav_body(std::span<const float> samples) {
  // Two bytes per sample: 16000 samples give 32000 data bytes, a RIFF size of 36 + 32000 = 32036
  // and 32044 bytes in all.
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + samples.size() * 2);
  out.append("RIFF");
  put_u32(out, 36 + data_bytes);
  out.append("WAVE");
  out.append("fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out.append("data");
  put_u32(out, data_bytes);
  for (float x : samples) {
    std::int16_t v = 0;
    if (!std::isnan(x)) {
      float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
      // For example 0.5 gives 16383.5, truncated to 16383; -2 is first clamped to -1 and gives
      // -32767.
      v = static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
    }
    put_u16(out, static_cast<std::uint16_t>(v));
  }
  return out;
}

std::string translate_url(std::string_view endpoint, std::string_view target, std::string_view game,
                          std::string_view install_id) {
  std::string url(endpoint);
  url += "?target=" + percent_encode(target);
  url += "&game=" + percent_encode(game);
  url += "&install=" + percent_encode(install_id);
  return url;
}

Result<nlohmann::json> translate_on_server(ServerClient& client, std::string_view endpoint, std::string_view target,
                                           std::string_view game, std::string_view install_id,
                                           std::span<const float> samples) {
  std::string url = translate_url(endpoint, target, game, install_id);
  std::string body = wav_body(samples);

  auto response = client.post(url, body, "audio/wav", kMaxAnswerBytes);
  // The underlying error may name the address, which holds the installation
  // id: it is dropped here, so it cannot reach the log or a report.
  if (!response) return fail(std::string(kNoServer));
  // The status is checked before the size and body flags, so a 429 or a 500 keeps its own text
  // even when its body was cut off or too long.
  if (response->status == 429) return fail(std::string(kTooManyRequests));
  if (response->status != 200) return fail(std::string(kServerAnswered) + std::to_string(response->status));
  if (response->too_large) return fail(std::string(kAnswerTooLarge));
  if (!response->body_error.empty()) return fail(without_address(response->body_error, url, endpoint, install_id));
  HttpResponse whole;
  whole.status = response->status;
  whole.body = std::move(response->body);
  auto value = json_body(whole);
  if (!value) return fail(value.error());
  return std::move(*value);
}

}  // namespace auro::translate
