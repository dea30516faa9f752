#include "report/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "util/files.h"
#include "util/utf8.h"

namespace auro {
namespace {

std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_path;

// Held from the size query through the append, so that no line is appended
// between a cut's read of the file and its replacement (the line would be
// lost) and no two cuts overlap. The path lock stays apart from it and only
// guards the stored path.
std::mutex g_file_mutex;

// POSIX write loop so one line goes out as one append even if interrupted.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The kept half goes to a new file that is flushed and renamed over the log,
// so a kill or a full disk half-way leaves the old log whole. Bytes that are
// not UTF-8 (a line cut short by a full disk) do not stop the cut: it works
// on bytes and starts the kept half after a line feed.
void cut_if_large(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= kLogLimit) return;
  auto content = read_file(path);
  if (!content) return;
  (void)replace_file(path, log_cut_keep(*content), 0644);
}

}  // namespace

void init_log(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::lock_guard lock(g_path_mutex);
  g_path = folder / "auro.log";
}

std::optional<std::filesystem::path> log_path() {
  std::lock_guard lock(g_path_mutex);
  return g_path;
}

std::string log_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  long long secs = duration_cast<seconds>(when.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "d%lld %02lld:%02lld:%02lldZ", secs / 86400, (secs / 3600) % 24,
                (secs / 60) % 60, secs % 60);
  return buf;
}

std::string_view log_cut_keep(std::string_view content) {
  std::size_t mid = content.size() / 2;
  while (mid < content.size() && utf8::is_continuation(static_cast<unsigned char>(content[mid]))) {
    ++mid;
  }
  std::size_t lf = content.find('\n', mid);
  if (lf == std::string_view::npos) return content.substr(mid);
  return content.substr(lf + 1);
}

void log_line(std::string_view text) {
  auto path = log_path();
  if (!path) return;
  std::lock_guard lock(g_file_mutex);
  cut_if_large(*path);
  std::string line = log_stamp(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  line += '\n';
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line);
  ::close(fd);
}

std::string log_tail(std::size_t n) {
  auto path = log_path();
  if (!path) return {};
  auto content = read_file(*path);
  if (!content) return {};
  std::vector<std::string_view> lines;
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  std::size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  // A damaged byte must not cost the report its log lines.
  return utf8::repaired(out);
}

}  // namespace auro
