// Server translation: one phrase's audio posted as WAV to the maker's
// translation API, the JSON answer back. Runs only on the worker thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

#include "translate/server_client.h"

namespace auro::translate {

inline constexpr std::string_view kNoServer = "нет связи с сервером перевода";
inline constexpr std::string_view kTooManyRequests = "перевод: слишком много запросов";
inline constexpr std::string_view kServerAnswered = "перевод: сервер ответил ";
inline constexpr std::string_view kAnswerTooLarge = "перевод: ответ сервера слишком большой";

// The largest answer read; a longer body stops the transfer and fails the
// request rather than filling memory (the real answer is a few hundred bytes).
inline constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// The address of the translation API: the build setting, "/auro/api/translate"
// on the maker's server. Tests give a loopback address instead.
std::string default_translate_endpoint();

// A 44-byte PCM header (16 kHz, mono, 16-bit) and the samples clamped to
// [-1, 1], times 32767, truncated toward zero (NaN gives 0). Exactly 44 + 2n bytes.
std::string wav_body(std::span<const float> samples);

// "{endpoint}?target={}&game={}&install={}" with each value percent-encoded
// (unreserved characters stay), so a value cannot add keys or cut the query.
std::string translate_url(std::string_view endpoint, std::string_view target, std::string_view game,
                          std::string_view install_id);

// Posts the samples with content-type audio/wav on `client` (the worker's) and gives the answer's JSON value of a
// 200, or one of the error texts above (or the JSON reader's text). The
// installation id (from the report configuration, empty before it is set)
// goes only into the query and never into an error text or the log.
Result<nlohmann::json> translate_on_server(ServerClient& client, std::string_view endpoint, std::string_view target,
                                           std::string_view game, std::string_view install_id,
                                           std::span<const float> samples);

}  // namespace auro::translate
