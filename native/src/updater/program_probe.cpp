#include "updater/program_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "updater/install_folder.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

extern char** environ;

namespace auro::updater {
namespace {

// Whether `pid` has ended. It is left uncollected: see the end of the trial.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Anything but an interruption: there is no such child to wait for.
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

}  // namespace

Status check_program_runs(const std::filesystem::path& folder, const config::SemVer& version,
                          std::chrono::milliseconds limit) {
  const std::string refused = "the new version's program does not run here: ";
  const std::string program = (folder / kExecutableName).string();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(refused + os_error_text(errno));
  UniqueFd out(ends[0]);
  UniqueFd out_write(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A group of its own: a program that overstays is ended with everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_write.reset();
  if (spawned != 0) return fail(refused + os_error_text(spawned));

  // Wakes the wait below when the program ends; where the kernel has no
  // process descriptors the wait looks again every few milliseconds.
  const UniqueFd ended_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string output;
  bool ended = false;
  bool timed_out = false;
  // The answer is whole once the program has ended and its output is closed,
  // which a program may do in either order or never: the limit holds for both.
  for (;;) {
    if (!ended) ended = has_ended(pid);
    if (ended && out.get() < 0) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out.get() >= 0) fds[count++] = {out.get(), POLLIN, 0};
    if (!ended && ended_fd.get() >= 0) fds[count++] = {ended_fd.get(), POLLIN, 0};
    auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
    if (!ended && ended_fd.get() < 0) wait = std::min<std::chrono::milliseconds::rep>(wait, 10);
    // Interrupted or out of time: both are looked at again above.
    if (::poll(fds, count, static_cast<int>(wait)) <= 0) continue;
    if (out.get() < 0 || fds[0].revents == 0) continue;
    char buf[256];
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.reset();
      continue;
    }
    // Only a short answer is awaited; more is never the version.
    if (output.size() < 4096) output.append(buf, static_cast<std::size_t>(n));
  }
  out.reset();
  // Nothing of the trial outlives it, in time or not. The program is not yet
  // collected, so its id, which names its group, cannot have passed to
  // another process.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    const auto ms = limit.count();
    return fail(refused + "it did not answer --version within " +
                (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(refused + "its --version ended with " +
                (WIFEXITED(status) ? "code " + std::to_string(WEXITSTATUS(status))
                                   : "signal " + std::to_string(WTERMSIG(status))));
  }
  const std::string expected = version.text() + "\n";
  if (output != expected) {
    // The answer goes into the error the page shows: one short line of text at most.
    const std::size_t end = output.find('\n');
    std::string shown = output.substr(0, std::min<std::size_t>(end, 80));
    if (output.empty() || !utf8::valid(shown)) {
      shown = "something else";
    } else {
      shown = "\"" + shown + "\"" + (end != std::string::npos && end + 1 < output.size() ? " and more" : "");
    }
    return fail(refused + "its --version printed " + shown + ", where " + version.text() +
                " alone was awaited");
  }
  return {};
}

}  // namespace auro::updater
