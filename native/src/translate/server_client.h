// The worker's connection to the maker's translation API: a blocking POST
// with user agent "jvw-auro", a 20 s limit for the whole exchange, at most 10
// redirects, certificates checked, HTTPS only (plain HTTP only to a loopback
// host, for tests), and an answer body capped while it is read, so a server
// cannot make the worker hold an unbounded answer in memory.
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
};

class ServerClient {
 public:
  static Result<ServerClient> create(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Fails with curl's text when no status arrived (no connection, time-out,
  // a URL it cannot use). An answer over `max_body` bytes stops the transfer
  // and comes back with too_large set.
  Result<ServerAnswer> post(std::string_view url, std::string_view body, std::string_view content_type,
                            std::size_t max_body);

 private:
  ServerClient(CurlEasy easy, std::chrono::milliseconds timeout) : easy_(std::move(easy)), timeout_(timeout) {}
  CurlEasy easy_;
  std::chrono::milliseconds timeout_;
};

}  // namespace auro::translate
