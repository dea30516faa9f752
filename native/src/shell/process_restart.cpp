#include "shell/process_restart.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace auro::shell {

namespace {

Result<std::filesystem::path> read_executable() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return fail("cannot find the running executable: " + ec.message());
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return std::filesystem::path(path);
}

// Read when the process starts: an update renames the install folder that held
// the executable, after which the kernel's link names the old folder, while the
// restart must start what now stands at the original path.
const Result<std::filesystem::path> g_start_executable = read_executable();

}  // namespace

Result<std::filesystem::path> current_executable() { return g_start_executable; }

Status exec_self(const std::vector<std::string>& args) {
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(exe->c_str()));
  argv.push_back(nullptr);
  ::execv(exe->c_str(), argv.data());
  return fail(std::string("restart failed: ") + std::strerror(errno));
}

}  // namespace auro::shell
