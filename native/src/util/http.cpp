/*
 * Runs HTTP requests through one reused libcurl easy handle per HttpClient. Each request first
 * goes through prepare, which resets the handle, applies the options and scheme policy, and builds
 * the header list. It then goes through perform, which points the write, header and progress
 * callbacks at a Transfer on the stack and runs curl_easy_perform. Exceptions thrown in callbacks
 * are caught there, since they must not cross libcurl, and perform rethrows them after the
 * transfer.
 */
#include "util/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace auro {
namespace {

// libcurl's global state (and the TLS library's under it) is set up while the
// program loads, on the main thread before main() and so before any thread:
// curl_global_init is not thread-safe, and a first initialisation on a worker
// thread can run into the exit clean-up of a process that is already ending.
// curl_global_cleanup is never called, since detached threads may hold
// clients until the process is gone.
const CURLcode g_curl_init_code = curl_global_init(CURL_GLOBAL_DEFAULT);

// Sizes are compared first; bytes go through std::tolower as unsigned char, since tolower is
// undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The back also loses CR and LF because libcurl passes header lines with their line ending, so "
// x\r\n" becomes "x".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the callbacks of one transfer share with the code that started it.
struct Transfer {
  // Cleared at each status line, so only the last response's headers remain.
  HttpHeaders headers;
  std::string* body = nullptr;  // plain requests
  std::size_t max_body = 0;     // for `body`; zero: no cap
  // Set by the body cap; perform then returns success with the partial body.
  bool too_large = false;
  const HttpStreamHandlers* stream = nullptr;
  CURL* easy = nullptr;
  bool started = false;
  bool aborted = false;
  // Counts every body byte passed to on_write, including the piece that trips the cap.
  std::uint64_t received = 0;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::exception_ptr failure;  // an exception a callback caught, rethrown after the transfer
};

// Runs when the body starts, once libcurl has parsed the final response's headers; libcurl reports
// -1 for a missing length.
void read_start(Transfer& t) {
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    t.length = static_cast<std::uint64_t>(length);
  }
}

// Returns false when the stream's owner wants to stop.
bool begin_body(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  read_start(t);
  if (t.stream && t.stream->on_start && !t.stream->on_start(t.status, t.length)) {
    t.aborted = true;
    return false;
  }
  return true;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Returning any count other than n makes libcurl stop the transfer with a write error.
  size_t n = size * count;
  try {
    if (!begin_body(t)) return 0;
    t.received += n;
    if (t.body) {
      // The check is written as n > cap - size so that nothing can overflow, since size never
      // passes the cap; with cap 10 and 7 bytes held, a 4-byte piece gives 4 > 3, so it is
      // rejected whole.
      if (t.max_body != 0 && n > t.max_body - t.body->size()) {
        t.too_large = true;
        return 0;
      }
      t.body->append(data, n);
    } else if (t.stream && t.stream->on_chunk && !t.stream->on_chunk(std::string_view(data, n))) {
      t.aborted = true;
      return 0;
    }
    return n;
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or a 100 Continue) starts over.
      t.headers.clear();
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // For "X-A:  b\r\n" the stored pair is ("X-A", "b").
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
    return n;
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
}

// Installed only when should_abort is set; a nonzero return makes libcurl end the transfer, and
// perform reports it as kHttpAborted.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    if (t.stream && t.stream->should_abort && t.stream->should_abort()) {
      t.aborted = true;
      return 1;
    }
    return 0;
  } catch (...) {
    t.failure = std::current_exception();
    return 1;
  }
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

std::string host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  auto at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

Result<CurlEasy> CurlEasy::create() {
  if (g_curl_init_code != CURLE_OK) return fail(curl_easy_strerror(g_curl_init_code));
  CURL* handle = curl_easy_init();
  if (!handle) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  return CurlEasy(handle);
}

// The old handle is cleaned up before the other's is taken; nulling the source makes its
// destructor do nothing.
CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CurlEasy::~CurlEasy() {
  if (handle_) curl_easy_cleanup(handle_);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

Result<nlohmann::json> json_body(const HttpResponse& response) {
  try {
    return nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("error decoding response body: ") + e.what());
  }
}

bool is_loopback_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  std::string host = host_of(url);
  return host == "127.0.0.1" || host == "[::1]" || iequals(host, "localhost");
}

namespace {

// Sets the protocols `easy` may use for `url` and for the redirects it
// follows, by the scheme policy in the header.
void set_scheme_policy(CURL* easy, std::string_view url, bool https_only) {
  const bool secure = url.size() >= 8 && iequals(url.substr(0, 8), "https://");
  const char* protocols = (https_only && !is_loopback_url(url)) ? "https" : "http,https";
  // The loopback allowance is for the address we were given, not for where a
  // server sends us next.
  const char* redirects = (https_only || secure) ? "https" : "http,https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirects);
}

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

Result<HttpClient> HttpClient::create(HttpOptions options) {
  auto easy = CurlEasy::create();
  if (!easy) return fail(easy.error());
  return HttpClient(std::move(*easy), options);
}

void reset_for_request(CURL* easy, std::string_view url, const HttpOptions& options) {
  // The reset wipes what the previous request set on the reused handle, such as callbacks, method
  // and header list, so each request starts alike.
  curl_easy_reset(easy);
  std::string u(url);
  curl_easy_setopt(easy, CURLOPT_URL, u.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // Stops libcurl from using signals for time-outs, which it needs when running off the main
  // thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  set_scheme_policy(easy, url, options.https_only);
  if (options.timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
  if (options.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  }
  if (options.low_speed_bytes > 0 && options.low_speed_time.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  }
}

// libcurl keeps only the pointer to the header list, so the caller gets it through `list` and must
// keep it alive until the transfer ends, then free it.
Status HttpClient::prepare(std::string_view url, const HttpHeaders& headers, curl_slist** list) {
  CURL* h = easy_.get();
  reset_for_request(h, url, options_);
  // A POST must not wait for "100 Continue" from servers that never send it.
  curl_slist* l = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : headers) {
    // When an append fails, l becomes null and the loop stops, so the request fails as out of
    // memory.
    if (!l) break;
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(l, line.c_str());
    if (!next) {
      curl_slist_free_all(l);
      l = nullptr;
    } else {
      l = next;
    }
  }
  if (!l) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  *list = l;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, l);
  return {};
}

namespace {

// Runs the prepared transfer and turns its outcome into our error texts.
Status perform(CURL* h, Transfer& t) {
  // libcurl writes its detailed message here during the transfer; the option is cleared once the
  // transfer returns, before the buffer goes out of scope.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (t.stream && t.stream->should_abort) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }
  t.easy = h;
  CURLcode code = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (t.failure) std::rethrow_exception(t.failure);
  if (t.aborted) return fail(std::string(kHttpAborted));
  // Hitting the cap makes libcurl fail with a write error, which is ignored here; the status is
  // the one read when the first piece arrived.
  if (t.too_large) return {};
  if (code != CURLE_OK) return fail(error[0] ? std::string(error) : curl_easy_strerror(code));
  // An empty body never reaches on_write, so the start is reported here; on_start still runs and
  // can still abort.
  if (!begin_body(t)) return fail(std::string(kHttpAborted));
  return {};
}

}  // namespace

Result<HttpResponse> HttpClient::request(std::string_view method, std::string_view url,
                                         const HttpHeaders& headers, std::string_view body) {
  curl_slist* raw = nullptr;
  if (auto ok = prepare(url, headers, &raw); !ok) return fail(ok.error());
  Slist list(raw);
  CURL* h = easy_.get();
  std::string m(method);
  if (m == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // libcurl does not copy POSTFIELDS, and request blocks until perform returns, so `body` stays
  // valid. An empty POST gets size zero and an empty buffer, so libcurl sends no data.
  if (m == "POST" || !body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  }
  HttpResponse response;
  Transfer t;
  t.body = &response.body;
  t.max_body = options_.max_body_bytes;
  if (auto ok = perform(h, t); !ok) return fail(ok.error());
  response.too_large = t.too_large;
  response.status = t.status;
  response.headers = std::move(t.headers);
  return response;
}

Result<HttpResponse> HttpClient::get(std::string_view url, const HttpHeaders& headers) {
  return request("GET", url, headers, {});
}

Result<HttpResponse> HttpClient::post(std::string_view url, std::string_view body,
                                      const HttpHeaders& headers) {
  return request("POST", url, headers, body);
}

// Transfer.body stays null, so pieces go only to the handlers and max_body_bytes plays no part.
Result<HttpStreamResult> HttpClient::get_stream(std::string_view url, const HttpHeaders& headers,
                                                const HttpStreamHandlers& handlers) {
  curl_slist* raw = nullptr;
  if (auto ok = prepare(url, headers, &raw); !ok) return fail(ok.error());
  Slist list(raw);
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPGET, 1L);
  Transfer t;
  t.stream = &handlers;
  if (auto ok = perform(easy_.get(), t); !ok) return fail(ok.error());
  HttpStreamResult result;
  result.status = t.status;
  result.length = t.length;
  result.received = t.received;
  result.headers = std::move(t.headers);
  return result;
}

}  // namespace auro
