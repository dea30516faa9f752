// The worker's connection to the maker's translation API: a blocking POST
// with user agent "jvw-auro", a 20 s limit for the whole exchange, at most 10
// redirects, certificates checked, HTTPS only (plain HTTP only to a loopback
// host named by the request's own address, for tests; never for a redirect),
// and an answer body capped while it is read, so a server cannot make the
// worker hold an unbounded answer in memory.
//
// Built once by the worker and reused, so connections can be kept between
// phrases. For one thread at a time. Move-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/http.h"
#include "util/result.h"

namespace auro::translate {

struct ServerAnswer {
  long status = 0;
  std::string body;
  bool too_large = false;  // the body passed the cap; `body` holds only its start
  // curl's text when the status arrived but the body could not be read whole
  // (the connection broke, the time ran out); empty when the body is whole.
  std::string body_error;
};

class ServerClient {
 public:
  // `https_only` false lets redirects use plain HTTP too (tests on loopback).
  static Result<ServerClient> create(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                     bool https_only = true);

  // Fails with curl's text when no final status arrived (no connection,
  // time-out, a URL it cannot use, a redirect it may not follow). An answer
  // over `max_body` bytes stops the transfer and comes back with too_large
  // set; one whose body broke off comes back with body_error set.
  Result<ServerAnswer> post(std::string_view url, std::string_view body, std::string_view content_type,
                            std::size_t max_body);

 private:
  ServerClient(CurlEasy easy, HttpOptions options) : easy_(std::move(easy)), options_(std::move(options)) {}
  CurlEasy easy_;
  HttpOptions options_;
};

}  // namespace auro::translate
