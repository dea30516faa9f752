// One running instance per user session: the first start listens on a Unix
// socket in $XDG_RUNTIME_DIR; a later start connects, hands over its
// arguments and working folder, and ends. Only peers of the same user are
// heard. A restart hands the listening socket itself to the new process, so
// that a start in between waits for that process instead of becoming the
// running instance.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace auro::shell {

// "$XDG_RUNTIME_DIR/<identifier>.sock"; without XDG_RUNTIME_DIR a folder of
// our own under the temporary folder ("/tmp/<identifier>-<uid>/", mode 0700).
Result<std::filesystem::path> single_instance_socket_path(const std::string& identifier);

// Names the listening socket's descriptor that a restarted process inherits;
// read and removed by claim().
inline constexpr const char* kInheritedSocketVariable = "AURO_INSTANCE_FD";

// What a second start handed over.
struct SecondStart {
  std::vector<std::string> args;  // its command line, program name first
  std::string cwd;
};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the instance at `socket`. Returns the claim when this is the first
  // start, or the restart of the instance (it then adopts the inherited
  // socket, with the starts that wait on it); nothing when a running instance
  // took the hand-over (the caller then exits with code 0). A stale socket of
  // a dead instance is replaced. A later start waits for the running instance
  // to answer for as long as that one may take to start.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& socket,
                                                       const std::vector<std::string>& args,
                                                       const std::string& cwd);

  // Starts serving hand-overs on the GLib main context; `on_second_start`
  // runs on the main thread once per later start.
  void serve(std::function<void(const SecondStart&)> on_second_start);

  // Stops listening and removes the socket (at exit).
  void release();

  // Replaces the process with a fresh start of its executable with `args`
  // (see exec_self), which inherits the listening socket. Returns only when
  // that failed; this instance then goes on serving.
  Status restart(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});

  const std::filesystem::path& path() const { return path_; }

 private:
  SingleInstance(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  static int on_readable(int fd, unsigned condition, void* self);

  std::filesystem::path path_;
  int fd_ = -1;
  unsigned source_ = 0;
  std::function<void(const SecondStart&)> on_second_start_;
};

// The bytes a second start sends: one JSON line {"args": [...], "cwd": "..."}.
std::string encode_second_start(const SecondStart& start);
// Nothing when the text is not such a line.
std::optional<SecondStart> decode_second_start(const std::string& line);

}  // namespace auro::shell
