// HTTP client on libcurl. Every request sends the user agent "jvw-auro",
// checks certificates, and is bounded by the client's time-out. Base URLs come
// from the caller (build settings in production, a loopback server in tests).
//
// Scheme policy: with `https_only` (the default) only https URLs are fetched;
// plain http is accepted only for a loopback host (127.0.0.1, [::1] or
// localhost) named by the request's own URL, which is what tests serve from.
// A redirect never gets that allowance and never leads from https down to
// http: with `https_only` every redirect must be https.
//
// Errors are libcurl's own texts. An HttpClient is for one thread at a time;
// make one per thread (they are cheap). libcurl's global state is set up once
// when the program loads, before any thread starts, and never torn down.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

typedef void CURL;
struct curl_slist;

namespace auro {

inline constexpr std::string_view kUserAgent = "jvw-auro";

// The error text of a request that the caller's own hook stopped.
inline constexpr std::string_view kHttpAborted = "request aborted";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Owns one curl easy handle. Move-only.
class CurlEasy {
 public:
  static Result<CurlEasy> create();
  CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlEasy& operator=(CurlEasy&& other) noexcept;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  ~CurlEasy();

  CURL* get() const { return handle_; }

 private:
  explicit CurlEasy(CURL* handle) : handle_(handle) {}
  CURL* handle_;
};

struct HttpOptions {
  // The whole exchange (connect, send, read the answer); zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Only the connection set-up; zero means curl's default.
  std::chrono::milliseconds connect_timeout{0};
  bool https_only = true;
  // Redirects followed before giving up; zero answers a 3xx as it is.
  long max_redirects = 0;
  // Stall guard for long downloads: fail when fewer than `low_speed_bytes`
  // per second arrive for `low_speed_time`. Off when either is zero.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Certificates trusted for https; empty means the system's CA bundle, which
  // is all that the program itself ever uses. Tests name their own.
  std::string ca_file{};
  // The most body bytes a plain request keeps; a longer body stops the
  // transfer and the response comes back with too_large set. Zero: no cap.
  std::size_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  // In arrival order, names as the server wrote them, values trimmed.
  HttpHeaders headers;
  std::string body;
  // The body passed HttpOptions::max_body_bytes; `body` holds only its start.
  bool too_large = false;

  // The first header of this name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// The body as JSON, or the decoding error text
// ("error decoding response body: " and the parser's message).
Result<nlohmann::json> json_body(const HttpResponse& response);

// Callbacks of a streamed GET. All run on the calling thread, inside get_stream.
struct HttpStreamHandlers {
  // Once, when the final response's body begins (or at the end for an empty
  // body): status and Content-Length, nothing when the server sent none.
  // False stops the transfer (get_stream then fails with kHttpAborted).
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_start = {};
  // Each piece of the body as it arrives. False stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk = {};
  // Asked several times a second while the transfer runs, also while no
  // data moves. True stops the transfer.
  std::function<bool()> should_abort = {};
};

struct HttpStreamResult {
  long status = 0;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  HttpHeaders headers;
};

class HttpClient {
 public:
  static Result<HttpClient> create(HttpOptions options = {});

  Result<HttpResponse> get(std::string_view url, const HttpHeaders& headers = {});
  Result<HttpResponse> post(std::string_view url, std::string_view body,
                            const HttpHeaders& headers = {});
  // Any method; a non-empty body is sent as is.
  Result<HttpResponse> request(std::string_view method, std::string_view url,
                               const HttpHeaders& headers, std::string_view body);
  // A GET whose body goes to `handlers` piece by piece instead of memory.
  // The transfer fails with curl's text when the connection breaks before
  // the announced length arrived.
  Result<HttpStreamResult> get_stream(std::string_view url, const HttpHeaders& headers,
                                      const HttpStreamHandlers& handlers);

  const HttpOptions& options() const { return options_; }

 private:
  HttpClient(CurlEasy easy, HttpOptions options)
      : easy_(std::move(easy)), options_(options) {}
  Status prepare(std::string_view url, const HttpHeaders& headers, ::curl_slist** list);

  CurlEasy easy_;
  HttpOptions options_;
};

// True when `url` is http(s) to 127.0.0.1, [::1] or localhost.
bool is_loopback_url(std::string_view url);

// Resets `easy` and sets `url` with what every request of ours gets: the user
// agent, no signals, checked certificates, the scheme policy, and `options`'
// time-outs, redirects, stall guard and trusted certificates (not the body
// cap, which is the caller's to apply while reading).
void reset_for_request(CURL* easy, std::string_view url, const HttpOptions& options);

// `base` and `path` with exactly one slash between them.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace auro
