// A loopback HTTP/1.1 server for tests, plain or over TLS. It listens on
// 127.0.0.1 at a port the system picks, answers every request from the test's handler on a thread of
// its own, and records what it received. One request per connection
// ("Connection: close"). Destroying the server cuts open connections, ends
// pending delays and joins every thread.
//
//   TestHttpServer srv([](const Request& r) { return Response::text(200, "ok"); });
//   client.get(srv.url("/x"));
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct ssl_ctx_st SSL_CTX;

namespace auro::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // path and query, as sent
  Headers headers;
  std::string body;

  // The first header of this name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;   // target without the query
  std::string query() const;  // after '?', empty when none
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Wait this long before writing anything.
  std::chrono::milliseconds delay{0};
  // False: no Content-Length header; the body ends when the connection closes.
  bool send_length = true;
  // Close the connection after this many body bytes (the announced length
  // stays that of the whole body).
  std::optional<std::size_t> cut_after;
  // Stop for `pause` after this many body bytes, then send the rest.
  std::optional<std::size_t> pause_after;
  std::chrono::milliseconds pause{0};

  static Response text(int status, std::string body);
  static Response json(int status, const nlohmann::json& body);
  static Response redirect(int status, std::string location);
};

using Handler = std::function<Response(const Request&)>;

// A certificate and its key, PEM files, for a server that speaks TLS.
struct TlsIdentity {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Makes a fresh key and a self-signed certificate for 127.0.0.1 and each of
// `hosts` (valid for a day) in `dir`: cert.pem and key.pem. Only a client
// that is told to trust cert.pem accepts it. Throws when OpenSSL fails.
TlsIdentity make_test_certificate(const std::filesystem::path& dir,
                                  const std::vector<std::string>& hosts = {"localhost"});

class TestHttpServer {
 public:
  // Starts listening at once. A handler that throws answers 500.
  explicit TestHttpServer(Handler handler);
  // The same over TLS with this identity; base() then answers https URLs.
  TestHttpServer(Handler handler, const TlsIdentity& tls);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." over TLS)
  std::string base() const;
  // base() + path (path starts with '/').
  std::string url(std::string_view path) const;

  void set_handler(Handler handler);

  // Requests received so far, in order of arrival (recorded before the
  // handler runs).
  std::vector<Request> requests() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(int fd);
  // Sleeps `d` unless the server is stopping; false when it is.
  bool nap(std::chrono::milliseconds d);

  void start();

  ::SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  bool stopping_ = false;
};

}  // namespace auro::test
