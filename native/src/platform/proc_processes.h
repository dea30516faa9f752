// The process table read from /proc: parent id from /proc/<pid>/stat (after
// the last ')'), executable file name from the /proc/<pid>/exe link (the
// command name when the link cannot be read). A zombie counts as gone.
#pragma once

#include <filesystem>
#include <optional>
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

// All descendants of `pid` (the pid itself first) in a snapshot.
std::vector<std::uint32_t> process_tree(const std::vector<ProcessInfo>& snapshot,
                                        std::uint32_t pid);

}  // namespace auro
