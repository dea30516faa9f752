/*
 * Posts a body over a reused libcurl easy handle and collects the answer up to a size cap.
 * create() fixes the time-out, the HTTPS-only switch and a limit of 10 redirects once. post()
 * resets the handle with those options for each request and points the write callback at a
 * Transfer on its stack. After the transfer it clears the handle's pointers to stack data.
 */
#include "translate/server_client.h"

#include <curl/curl.h>

namespace auro::translate {
namespace {

struct Transfer {
  ServerAnswer* answer;
  std::size_t max_body;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Example: with a cap of 1000, 900 bytes held and a chunk of 200, the chunk is refused and the
  // body keeps 900 bytes. Returning 0 makes curl end with a write error.
  if (t->answer->body.size() + n > t->max_body) {
    t->answer->too_large = true;
    return 0;  // stops the transfer
  }
  t->answer->body.append(data, n);
  return n;
}

}  // namespace

Result<ServerClient> ServerClient::create(std::chrono::milliseconds timeout, bool https_only) {
  auto easy = CurlEasy::create();
  if (!easy) return fail(easy.error());
  HttpOptions options;
  options.timeout = timeout;
  options.https_only = https_only;
  options.max_redirects = 10;
  return ServerClient(std::move(*easy), std::move(options));
}

Result<ServerAnswer> ServerClient::post(std::string_view url, std::string_view body, std::string_view content_type,
                                        std::size_t max_body) {
  CURL* h = easy_.get();
  reset_for_request(h, url, options_);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // An empty view may carry a null data pointer; the empty literal gives a valid pointer with size
  // 0.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  std::string header = "content-type: " + std::string(content_type);
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  ServerAnswer answer;
  Transfer transfer{&answer, max_body};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(h);
  // The handle outlives this call, so pointers to the local error buffer and to the header list
  // are cleared before those go away.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // A too-large body comes back as an answer, not a failure; the caller sees the flag.
  if (answer.too_large || rc == CURLE_OK) return answer;
  std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
  // A final status arrived and only its body broke: the status still says
  // what the server meant. A redirect's status is not final.
  if (answer.status >= 200 && (answer.status < 300 || answer.status >= 400)) {
    answer.body_error = std::move(text);
    return answer;
  }
  return fail(std::move(text));
}

}  // namespace auro::translate
