// The process table read from /proc: parent id from /proc/<pid>/stat (after
// the last ')'), executable file name from the /proc/<pid>/exe link (the
// command name when the link cannot be read). A zombie counts as gone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/processes.h"

namespace auro {

class ProcProcessTable : public ProcessTable {
 public:
  // `root` is the proc mount; tests point it at a folder of their own.
  explicit ProcProcessTable(std::filesystem::path root = "/proc");
  std::vector<ProcessInfo> snapshot() override;
  bool exists(std::uint32_t pid) override;
  std::uint32_t own_pid() override;

  std::optional<ProcessInfo> read(std::uint32_t pid) const;

 private:
  std::filesystem::path root_;
};

// Parent id and state letter from the text of a stat file; none when malformed.
struct StatFields {
  std::uint32_t parent = 0;
  char state = '?';
};
std::optional<StatFields> parse_stat(std::string_view stat);

// What a sound server tells about the program behind a playback stream. The
// numbers come from the program itself: one in a PID namespace of its own (a
// Flatpak app, `unshare --pid`) gives its pid as seen in there, often 1.
struct PidClaim {
  std::optional<std::uint32_t> stream_pid;      // the stream's application.process.id
  std::optional<std::uint32_t> client_pid;      // its client's application.process.id
  std::optional<std::uint32_t> client_sec_pid;  // its client's pipewire.sec.pid
  std::string binary;  // application.process.binary, the stream's else the client's
};

// The process behind a stream in the process table under `root`: the first
// claimed pid whose process answers to the claimed binary (executable file
// name, command name or argv[0]); else the one process of a PID namespace
// below ours whose innermost pid is the claimed one and which answers to the
// binary. None when nothing can be trusted, so that a stream is never put
// under a tree that is not its own. Without a binary a claimed pid is taken
// as it stands, except 1.
std::optional<std::uint32_t> owner_pid(const PidClaim& claim,
                                       const std::filesystem::path& root = "/proc");

// All descendants of `pid` (the pid itself first) in a snapshot.
std::vector<std::uint32_t> process_tree(const std::vector<ProcessInfo>& snapshot,
                                        std::uint32_t pid);

}  // namespace auro
