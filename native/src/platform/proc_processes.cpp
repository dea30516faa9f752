#include "platform/proc_processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <map>
#include <sstream>
#include <unordered_set>

#include "util/utf8.h"

namespace auro {
namespace {

std::optional<std::uint32_t> parse_pid(std::string_view s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A process can end between the open and the read, and the read then fails
// (ESRCH); what was read so far, possibly nothing, is all there is. Plain
// reads, because a stream buffer throws on a failed read.
std::string slurp(const std::filesystem::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  char state = 0;
  long long parent = -1;
  if (!(rest >> state >> parent) || parent < 0 || parent > 0xFFFFFFFFll) return std::nullopt;
  return StatFields{static_cast<std::uint32_t>(parent), state};
}

ProcProcessTable::ProcProcessTable(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<ProcessInfo> ProcProcessTable::read(std::uint32_t pid) const {
  const auto dir = root_ / std::to_string(pid);
  auto stat = parse_stat(slurp(dir / "stat"));
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  if (stat->parent != 0) info.parent = stat->parent;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(dir / "exe", ec);
  std::string name;
  if (!ec) {
    name = target.filename().string();
    // A replaced or removed executable still runs under its old name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  } else {
    name = slurp(dir / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  info.exe = utf8::repaired(name);
  return info;
}

std::vector<ProcessInfo> ProcProcessTable::snapshot() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
    auto pid = parse_pid(entry.path().filename().string());
    if (!pid) continue;
    if (auto info = read(*pid)) out.push_back(std::move(*info));
  }
  return out;
}

bool ProcProcessTable::exists(std::uint32_t pid) {
  auto stat = parse_stat(slurp(root_ / std::to_string(pid) / "stat"));
  return stat && stat->state != 'Z' && stat->state != 'X';
}

std::uint32_t ProcProcessTable::own_pid() { return static_cast<std::uint32_t>(::getpid()); }

namespace {

bool alive(const std::filesystem::path& dir) {
  auto stat = parse_stat(slurp(dir / "stat"));
  return stat && stat->state != 'Z' && stat->state != 'X';
}

// Whether the process in `dir` answers to `binary`: its executable file name,
// its command name (cut to 15 bytes by the kernel) or the file name of its
// argv[0] (a player started through a link to another executable).
bool answers_to(const std::filesystem::path& dir, const std::string& binary) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = target.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (name == binary) return true;
  }
  std::string comm = slurp(dir / "comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (!comm.empty() && comm == binary.substr(0, 15)) return true;
  const std::string cmdline = slurp(dir / "cmdline");
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  return !argv0.empty() && std::filesystem::path(argv0).filename().string() == binary;
}

// The pids of a process in each PID namespace from ours inward ("NSpid:").
std::vector<std::uint32_t> namespace_pids(const std::filesystem::path& dir) {
  std::istringstream status(slurp(dir / "status"));
  std::string line;
  std::vector<std::uint32_t> out;
  while (std::getline(status, line)) {
    if (!line.starts_with("NSpid:")) continue;
    std::istringstream fields(line.substr(6));
    std::string f;
    while (fields >> f) {
      auto v = parse_pid(f);
      if (!v) return {};
      out.push_back(*v);
    }
    break;
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> owner_pid(const PidClaim& claim, const std::filesystem::path& root) {
  const std::optional<std::uint32_t> claimed[] = {claim.stream_pid, claim.client_pid,
                                                  claim.client_sec_pid};
  if (claim.binary.empty()) {
    for (const auto& pid : claimed)
      if (pid && *pid != 1 && alive(root / std::to_string(*pid))) return pid;
    return std::nullopt;
  }
  for (const auto& pid : claimed) {
    if (!pid || *pid == 0) continue;
    const auto dir = root / std::to_string(*pid);
    if (alive(dir) && answers_to(dir, claim.binary)) return pid;
  }
  // A pid given from inside a namespace of its own: find the one process whose
  // innermost pid it is. Two such programs alike leave it unknown.
  const auto inner = claim.stream_pid ? claim.stream_pid : claim.client_pid;
  if (!inner) return std::nullopt;
  std::optional<std::uint32_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    auto pid = parse_pid(entry.path().filename().string());
    if (!pid) continue;
    auto ns = namespace_pids(entry.path());
    if (ns.size() < 2 || ns.back() != *inner || ns.front() != *pid) continue;
    if (!alive(entry.path()) || !answers_to(entry.path(), claim.binary)) continue;
    if (found) return std::nullopt;
    found = *pid;
  }
  return found;
}

std::vector<std::uint32_t> process_tree(const std::vector<ProcessInfo>& snapshot,
                                        std::uint32_t pid) {
  std::multimap<std::uint32_t, std::uint32_t> children;
  for (const auto& p : snapshot)
    if (p.parent) children.emplace(*p.parent, p.pid);
  std::vector<std::uint32_t> out{pid};
  std::unordered_set<std::uint32_t> seen{pid};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [lo, hi] = children.equal_range(out[i]);
    for (auto it = lo; it != hi; ++it)
      if (seen.insert(it->second).second) out.push_back(it->second);
  }
  return out;
}

}  // namespace auro
