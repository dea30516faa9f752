// The running processes as the source list and the capture need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace auro {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;
  std::string exe;  // executable file name without folder, valid UTF-8
};

// Thread-safe: listings and captures on several threads share one table.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::vector<ProcessInfo> snapshot() = 0;
  // Whether a live process has this id (a zombie is gone).
  virtual bool exists(std::uint32_t pid) = 0;
  virtual std::uint32_t own_pid() = 0;
};

}  // namespace auro
