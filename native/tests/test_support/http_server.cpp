/*
 * Runs a loopback HTTP/1.1 server for tests and builds the self-signed certificate its TLS mode
 * uses. An acceptor thread polls the listening socket and an eventfd, and hands each accepted
 * socket to a worker thread of its own. The worker optionally completes a TLS handshake and reads
 * one request: the head up to the blank line, then the body up to Content-Length. It records the
 * request and copies the handler under `mutex_`, runs the handler outside the lock, and writes the
 * response with any delay, cut or pause. `changed_` wakes both request waiters and delayed
 * workers, and the destructor uses `stopping_`, socket shutdowns and the eventfd to unblock every
 * thread before joining.
 */
#include "test_support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace auro::test {
namespace {

// Sizes must match first, so `std::equal` never reads past the shorter view.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at the front and also CR at the back, so " text/plain\r" becomes
// "text/plain".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Any code not listed gets the phrase "Status", so 418 goes out as "HTTP/1.1 418 Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  // Null for plain connections and after a failed handshake, which selects the plain socket calls.
  SSL* ssl = nullptr;

  // Any TLS result of zero or less becomes -1, so callers treat `n <= 0` as the end.
  ssize_t recv(char* buf, std::size_t size) const {
    if (!ssl) return ::recv(fd, buf, size, 0);
    const int n = SSL_read(ssl, buf, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  ssize_t send(const char* buf, std::size_t size) const {
    // MSG_NOSIGNAL stops a write to a closed peer from raising SIGPIPE on the plain path, while
    // the TLS path relies on the constructor ignoring SIGPIPE.
    if (!ssl) return ::send(fd, buf, size, MSG_NOSIGNAL);
    const int n = SSL_write(ssl, buf, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
};

// Loops because one send may take only part of the data. EINTR is retried only on plain sockets,
// because the TLS path does not consult errno.
bool send_all(const Conn& c, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = c.send(data.data(), data.size());
    if (n < 0) {
      if (!c.ssl && errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ERR_get_error takes the oldest queued OpenSSL error, which is formatted into the message.
std::string openssl_error(const char* what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string("test certificate: ") + what + ": " + text;
}

// Reads one request; nothing when the peer closed or sent garbage.
std::optional<Request> read_request(const Conn& fd) {
  std::string buf;
  char chunk[16384];
  std::size_t head_end;
  // One recv may return the head together with part of the body. Those extra bytes stay in `buf`
  // and are picked up as the start of the body.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = fd.recv(chunk, sizeof chunk);
    if (n < 0 && !fd.ssl && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  Request req;
  // The head excludes the final CRLF CRLF, so the last header line has no CRLF of its own and ends
  // at the break below.
  std::string_view head(buf.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view start = head.substr(0, line_end);
  auto sp1 = start.find(' ');
  // The second space is searched for after the first. For "GET /a?b=1 HTTP/1.1", sp1=3 and sp2=10,
  // giving method "GET" and target "/a?b=1".
  auto sp2 = start.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  req.method = start.substr(0, sp1);
  req.target = start.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    auto colon = line.find(':');
    // Header lines without a colon are skipped.
    if (colon != std::string_view::npos) {
      req.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  // Some clients hold the body back until they get this interim reply, and the body loop below
  // would then wait for it.
  if (auto expect = req.header("Expect"); expect && iequals(*expect, "100-continue")) {
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  std::size_t length = 0;
  // Without Content-Length no body bytes are required. Transfer-Encoding is not looked at.
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  req.body = buf.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = fd.recv(chunk, sizeof chunk);
    if (n < 0 && !fd.ssl && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    req.body.append(chunk, static_cast<std::size_t>(n));
  }
  // Drops any bytes that arrived beyond the announced length.
  req.body.resize(length);
  return req;
}

}  // namespace

// Returns the first match in arrival order, so later duplicates are never seen.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// When there is no '?', find gives npos and substr returns the whole target.
std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string Request::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return r;
}

Response Response::json(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// The body stays empty, so serve announces "Content-Length: 0".
Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

TlsIdentity make_test_certificate(const std::filesystem::path& dir,
                                  const std::vector<std::string>& hosts) {
  // Every throw below frees the key and the certificate through these owners.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error(openssl_error("key"));
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!cert) throw std::runtime_error(openssl_error("certificate"));
  // The value 2 means X.509 v3, which is the version that carries the extensions added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Back-dated one minute so a client whose clock is slightly behind still accepts it. The end is
  // 86400 seconds, one day, from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("auro test server"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  std::string alt = "IP:127.0.0.1";
  for (const auto& h : hosts) alt += ",DNS:" + h;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject in the extension context.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, alt},
                                   std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext || !X509_add_ext(cert.get(), ext, -1)) throw std::runtime_error(openssl_error("extension"));
    // The certificate keeps its own copy of the extension.
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error(openssl_error("sign"));

  TlsIdentity id{dir / "cert.pem", dir / "key.pem"};
  // Opens the file, lets `body` write PEM into it, and throws if the open fails or the writer
  // reports failure. The FILE closes on every path.
  const auto write = [](const std::filesystem::path& path, auto&& body) {
    std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f || !body(f.get())) throw std::runtime_error("test certificate: cannot write " + path.string());
  };
  write(id.certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
  write(id.key, [&](FILE* f) {
    // The key is written without a cipher or passphrase.
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return id;
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) { start(); }

TestHttpServer::TestHttpServer(Handler handler, const TlsIdentity& tls) : handler_(std::move(handler)) {
  // One context serves every connection. A constructor that throws gets no destructor call, so the
  // context is freed here before throwing.
  tls_ = SSL_CTX_new(TLS_server_method());
  if (!tls_ || SSL_CTX_use_certificate_file(tls_, tls.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    const std::string text = openssl_error("server identity");
    SSL_CTX_free(tls_);
    throw std::runtime_error(text);
  }
  // OpenSSL writes with plain write(): a client that hangs up early must not
  // end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // Runs after `tls_` is set, because the acceptor and workers read it.
  start();
}

void TestHttpServer::start() {
  // Port 0 lets the kernel choose, and getsockname reads the chosen port back.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("test server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("test server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because the thread uses `listen_fd_` and `wake_fd_`.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Setting `stopping_` under the lock stops new workers. Shutting down recorded sockets unblocks
// worker reads and writes, the notify ends naps, and the eventfd wakes the acceptor's poll.
TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The acceptor is joined first, so `workers_` cannot grow after the swap.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Workers are joined outside the lock because each one takes `mutex_` before it finishes.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
  // Freed only after every worker has released its SSL object from this context.
  SSL_CTX_free(tls_);
}

std::string TestHttpServer::base() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string TestHttpServer::url(std::string_view path) const { return base() + std::string(path); }

// Workers copy the handler when they record a request, so a new handler applies only to requests
// recorded after this call.
void TestHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<Request> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Woken by every worker's notify, and returns as soon as the count is reached.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool TestHttpServer::nap(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // Returns false at once when `stopping_` is set, and true once `d` has passed. Notifies from new
  // requests just re-check the predicate.
  return !changed_.wait_for(lock, d, [&] { return stopping_; });
}

void TestHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The eventfd ends the loop even if a connection is still waiting.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Checked under the same lock the destructor uses, so no worker starts after the recorded
    // sockets were shut down.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int raw_fd) {
  Conn fd{raw_fd, nullptr};
  if (tls_) {
    fd.ssl = SSL_new(tls_);
    if (fd.ssl && (SSL_set_fd(fd.ssl, raw_fd) != 1 || SSL_accept(fd.ssl) != 1)) {
      SSL_free(fd.ssl);
      fd.ssl = nullptr;
    }
  }
  // A failed TLS handshake skips reading, so nothing is recorded and nothing is answered.
  auto request = (tls_ && !fd.ssl) ? std::nullopt : read_request(fd);
  Handler handler;
  if (request) {
    std::lock_guard lock(mutex_);
    // The request is recorded before the handler runs. The handler is copied under the lock so
    // `set_handler` cannot change it mid-call.
    requests_.push_back(*request);
    handler = handler_;
  }
  changed_.notify_all();
  if (request) {
    Response response;
    try {
      // With no handler set, the reply is 404 "no handler".
      response = handler ? handler(*request) : Response::text(404, "no handler");
    } catch (...) {
      response = Response::text(500, "handler failed");
    }
    // If destruction begins during the delay, nothing is written.
    bool go_on = response.delay.count() == 0 || nap(response.delay);
    if (go_on) {
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                         reason(response.status) + "\r\n";
      bool has_length = false;
      for (const auto& [k, v] : response.headers) {
        head += k + ": " + v + "\r\n";
        // A Content-Length from the handler replaces the automatic one.
        if (iequals(k, "Content-Length")) has_length = true;
      }
      if (response.send_length && !has_length) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
      std::string_view body = response.body;
      // Only the bytes written are cut. A 10-byte body with `cut_after` 4 announces 10 and sends
      // 4.
      if (response.cut_after) body = body.substr(0, *response.cut_after);
      if (send_all(fd, head)) {
        // Pauses only strictly inside the body. A 10-byte body with `pause_after` 3 sends 3 bytes,
        // naps, then sends 7, and the rest is never sent if the server stops meanwhile.
        if (response.pause_after && *response.pause_after < body.size()) {
          if (send_all(fd, body.substr(0, *response.pause_after)) && nap(response.pause)) {
            send_all(fd, body.substr(*response.pause_after));
          }
        } else {
          send_all(fd, body);
        }
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Removed before the close, so the destructor never shuts down a descriptor number that may
    // have been reused.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), raw_fd), open_fds_.end());
  }
  if (fd.ssl) {
    // Sends the TLS close notification before the socket is closed.
    SSL_shutdown(fd.ssl);
    SSL_free(fd.ssl);
  }
  ::shutdown(raw_fd, SHUT_WR);
  ::close(raw_fd);
}

}  // namespace auro::test
