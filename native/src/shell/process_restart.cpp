#include "shell/process_restart.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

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

Status exec_self(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(exe->c_str()));
  argv.push_back(nullptr);
  // Built here rather than set with setenv, which other threads' getenv
  // calls may race with.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& x) {
      const auto eq = x.find('=');
      return eq != std::string::npos && entry.starts_with(std::string_view(x).substr(0, eq + 1));
    });
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ::execve(exe->c_str(), argv.data(), envp.data());
  return fail(std::string("restart failed: ") + std::strerror(errno));
}

}  // namespace auro::shell
