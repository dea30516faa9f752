/*
 * Keeps one instance per user, and claim() decides who that is. It adopts a listening socket that
 * a restart handed down through the environment, or binds a fresh one, or connects to the running
 * instance. In the last case it sends a JSON line with its arguments and working folder and waits
 * for "ok". serve() puts on_readable on GLib's main context; each same-user connection there is
 * read, decoded, answered and passed to the stored callback. restart() lets the descriptor survive
 * exec and names it in the new environment, so that the next process's claim() takes it back.
 * release(), which the destructor also runs, drops the source, closes the socket and unlinks its
 * path.
 */
#include "shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/process_restart.h"

namespace auro::shell {
namespace {

// A hand-over line without a line feed is dropped once the buffered data reaches this size.
constexpr std::size_t kMaxMessage = 64 * 1024;
// Each poll waits this long anew, so a peer that trickles bytes can stretch one read beyond it.
constexpr int kIoTimeoutMs = 2000;
// A later start's wait for the running instance's answer: a restarted or
// just started instance answers only once its start is done.
constexpr int kAnswerTimeoutMs = 60'000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The path and its terminating zero must both fit in sun_path.
Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Reads until a line feed, the size cap, end of stream or the time-out.
std::optional<std::string> read_line(int fd, int timeout_ms = kIoTimeoutMs) {
  std::string data;
  char buf[4096];
  while (data.size() < kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    // A time-out or a poll error ends the read with nothing; any partial data is lost.
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means the peer closed the connection before sending a line feed.
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    // Bytes after the first line feed are discarded, since a message is one line.
    if (const auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
  }
  return std::nullopt;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which would end the process.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED reports the peer's credentials from connect time. Only the same uid as this
  // process passes.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// The listening socket at `path` that the previous process handed over
// through kInheritedSocketVariable, which is removed. Nothing when the
// variable is absent or names anything else: such a descriptor is not ours
// and stays as it is, except a listening Unix socket at another path, which
// only a predecessor can have left and which would hold starts unanswered.
std::optional<int> take_inherited_socket(const std::filesystem::path& path) {
  const char* text = std::getenv(kInheritedSocketVariable);
  if (text == nullptr) return std::nullopt;
  const std::string value = text;
  ::unsetenv(kInheritedSocketVariable);
  int fd = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  // The whole text must be a non-negative decimal number. For example, "7" passes, while "7x" and
  // "-1" are rejected and left open.
  if (ec != std::errc() || end != value.data() + value.size() || fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  sockaddr_un bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0 ||
      bound_len < offsetof(sockaddr_un, sun_path) || bound.sun_family != AF_UNIX) {
    return std::nullopt;
  }
  int listening = 0;
  socklen_t len = sizeof listening;
  // SO_ACCEPTCONN is nonzero only after listen().
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
    return std::nullopt;
  }
  // A length of just the family field means an unnamed socket, which never matches.
  const bool same_path = bound_len > offsetof(sockaddr_un, sun_path) &&
                         std::string_view(bound.sun_path) == path.string();
  // restart() cleared close-on-exec for the hand-over, so it is set again here; later child
  // processes must not inherit the socket.
  if (!same_path || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

}  // namespace

// Example: with no XDG_RUNTIME_DIR, identifier "app" and uid 1000, the result is
// <temp>/app-1000/instance.sock.
Result<std::filesystem::path> single_instance_socket_path(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / (identifier + ".sock");
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(getuid()));
  // EEXIST is accepted, so that an existing folder goes through the checks below instead of
  // failing here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("mkdir"));
  // lstat does not follow links, so a symbolic link in place of the folder fails the directory
  // test.
  struct stat st{};
  // Someone else's folder, or one others can write to, cannot hold our socket.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return fail("unsafe folder for the instance socket: " + dir.string());
  }
  return dir / "instance.sock";
}

// The output is one compact line, and JSON escapes any line feed inside a string, so the final
// "\n" is the only one. Invalid UTF-8 is replaced rather than thrown on.
std::string encode_second_start(const SecondStart& start) {
  return nlohmann::json{{"args", start.args}, {"cwd", start.cwd}}.dump(
             -1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::optional<SecondStart> decode_second_start(const std::string& line) {
  // Without exceptions, bad JSON yields a discarded value, which is not an object and so fails the
  // first test.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") ||
      !j["cwd"].is_string()) {
    return std::nullopt;
  }
  SecondStart s;
  for (const auto& a : j["args"]) {
    // One element that is not a string rejects the whole message.
    if (!a.is_string()) return std::nullopt;
    s.args.push_back(a.get<std::string>());
  }
  s.cwd = j["cwd"].get<std::string>();
  return s;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& socket_path,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd) {
  auto addr = address_of(socket_path);
  if (!addr) return fail(addr.error());
  // An inherited socket still holds the path, so binding would fail with EADDRINUSE; it is tried
  // first.
  if (const auto inherited = take_inherited_socket(socket_path)) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(socket_path, *inherited));
  }
  // Each round that finds a stale socket unlinks it and binds again. A start that binds in between
  // is reached by connect on the next round.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(fd, 8) != 0) {
        ::close(fd);
        return fail(errno_text("listen"));
      }
      return std::unique_ptr<SingleInstance>(new SingleInstance(socket_path, fd));
    }
    if (errno != EADDRINUSE) {
      // The errno text is built before close, which may change errno.
      const std::string e = errno_text("bind");
      ::close(fd);
      return fail(e);
    }
    // Somebody holds the path: a running instance, or a stale socket.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      // The hand-over counts only when the peer is the same user, the whole line is written, and
      // the answer is exactly "ok" within 60 s. The empty pointer returned then tells the caller
      // to exit.
      const bool handed = same_user(fd) && write_all(fd, encode_second_start({args, cwd})) &&
                          read_line(fd, kAnswerTimeoutMs).value_or("") == "ok";
      ::close(fd);
      if (handed) return std::unique_ptr<SingleInstance>();
      return fail("the running instance did not take the hand-over");
    }
    ::close(fd);
    // ECONNREFUSED means nobody listens: a dead process left the file, which is unlinked before
    // the next round. Any other error aborts.
    if (errno != ECONNREFUSED) return fail(errno_text("connect"));
    ::unlink(socket_path.c_str());  // stale: its owner is gone
  }
  // Reached after three rounds that each found a stale socket.
  return fail("cannot claim the instance socket " + socket_path.string());
}

// A later call replaces the callback, but the source is added only once. After release() (fd_
// below 0), the callback is stored but nothing is watched.
void SingleInstance::serve(std::function<void(const SecondStart&)> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  if (fd_ >= 0 && source_ == 0) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&on_readable), this);
  }
}

int SingleInstance::on_readable(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  // One connection is accepted per readiness. Its reading blocks the main thread for up to
  // kIoTimeoutMs per poll.
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  std::optional<SecondStart> start;
  if (same_user(client)) {
    if (auto line = read_line(client)) start = decode_second_start(*line);
  }
  // The client gets "ok" and is closed before the callback runs, so it can exit without waiting
  // for it.
  if (start) write_all(client, "ok\n");
  ::close(client);
  if (start && self->on_second_start_) {
    try {
      self->on_second_start_(*start);
    } catch (...) {
      std::terminate();  // main thread: never unwind into GLib
    }
  }
  // The source stays active even after a failed accept or a rejected client.
  return G_SOURCE_CONTINUE;
}

void SingleInstance::release() {
  // Repeated calls do nothing, because the source id and descriptor are reset.
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
  // The path is unlinked only by the process that still held the socket.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

Status SingleInstance::restart(const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env) {
  // A released instance has no socket to hand over and simply re-executes.
  if (fd_ < 0) return exec_self(args, extra_env);
  // Starts that arrive from now on wait in the socket's queue for the new
  // process; none is accepted here.
  const bool serving = source_ != 0;
  // The source is removed so that the main loop accepts nothing while the hand-over is prepared.
  if (serving) {
    g_source_remove(source_);
    source_ = 0;
  }
  Status result;
  // Clearing FD_CLOEXEC lets the descriptor survive exec.
  if (::fcntl(fd_, F_SETFD, 0) != 0) {
    result = fail(errno_text("cannot hand the instance socket over"));
  } else {
    std::vector<std::string> env = extra_env;
    // For example, descriptor 5 gives "AURO_INSTANCE_FD=5".
    env.push_back(std::string(kInheritedSocketVariable) + "=" + std::to_string(fd_));
    // Past this call the exec has failed, so close-on-exec is set again.
    result = exec_self(args, env);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  }
  // On failure the instance resumes serving as before.
  if (serving) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&on_readable), this);
  }
  return result;
}

// After a successful exec this never runs, so the new process keeps the socket file.
SingleInstance::~SingleInstance() { release(); }

}  // namespace auro::shell
