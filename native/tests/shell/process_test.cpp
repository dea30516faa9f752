// The single-instance socket and the restart by exec, with the socket handed
// to the restarted process, without a display.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "shell/process_restart.h"
#include "shell/single_instance.h"
#include "test_support/eventually.h"
#include "test_support/temp_dir.h"

// Canonical path of this test binary, set in main before the tests run; the restart tests exec or
// copy it to reach the child modes that main handles.
std::string g_self;

namespace auro::shell {
namespace {

TEST(SingleInstance, HandOverMessageRoundTrip) {
  const SecondStart s{{"/usr/bin/auro", "--hidden", "ü"}, "/home/u"};
  // The encoded message is one line; decode takes it without the trailing newline.
  const std::string line = encode_second_start(s);
  ASSERT_TRUE(line.ends_with("\n"));
  auto back = decode_second_start(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, s.args);
  EXPECT_EQ(back->cwd, s.cwd);
  // Rejected inputs: empty text, null, an array, args that is no array or holds a non-string, a
  // missing cwd, and cut-off JSON.
  for (const char* bad : {"", "null", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                          R"({"args":[]})", "{"}) {
    EXPECT_FALSE(decode_second_start(bad)) << bad;
  }
}

TEST(SingleInstance, SecondClaimHandsOverToTheFirst) {
  test::TempDir dir;
  const auto path = dir.path() / "i.sock";
  auto first = SingleInstance::claim(path, {"auro"}, "/");
  // A successful claim with a non-null instance means this process now owns the socket, which is
  // created readable and writable by the owner only.
  ASSERT_TRUE(first && *first);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<SecondStart> seen;
  (*first)->serve([&](const SecondStart& s) { seen.push_back(s); });
  // Assigned on the other thread and read only after join.
  std::optional<Result<std::unique_ptr<SingleInstance>>> second;
  // The second claim runs on its own thread because the first instance answers only while this
  // thread iterates the default main context, which the loop below does until the hand-over
  // arrives.
  std::thread t([&] { second = SingleInstance::claim(path, {"auro", "--hidden"}, "/tmp"); });
  while (seen.empty()) g_main_context_iteration(nullptr, TRUE);
  t.join();
  ASSERT_TRUE(second && *second);
  // A null instance from a successful claim means the running instance took the arguments and
  // working folder.
  EXPECT_EQ(**second, nullptr);  // handed over: the caller exits
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"auro", "--hidden"}));
  EXPECT_EQ(seen[0].cwd, "/tmp");

  // A silent client neither hands anything over nor stalls later starts.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // A client that sends a line that is no hand-over message and then hangs up must not reach the
  // callback; one loop iteration lets the first instance handle it.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::write(silent, "garbage\n", 8);
  ::close(silent);
  g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen.size(), 1u);

  (*first)->release();
  // release removes the socket file, so a later start can claim the path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SingleInstance, StaleSocketOfADeadInstanceIsReplaced) {
  test::TempDir dir;
  const auto path = dir.path() / "i.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Binding creates the socket file; closing leaves that file with no listener, as a crashed
    // instance would.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  auto claim = SingleInstance::claim(path, {"auro"}, "/");
  ASSERT_TRUE(claim);
  // The claim finds no one answering and takes the path over instead of handing over.
  EXPECT_NE(*claim, nullptr);
}

TEST(SingleInstance, SocketPathFollowsTheRuntimeFolder) {
  test::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // With XDG_RUNTIME_DIR set, the path is the identifier plus ".sock" inside that folder.
  EXPECT_EQ(single_instance_socket_path("net.jvw.auro").value(), dir.path() / "net.jvw.auro.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  auto fallback = single_instance_socket_path("net.jvw.auro.test");
  ASSERT_TRUE(fallback);
  struct stat st{};
  ASSERT_EQ(::stat(fallback->parent_path().c_str(), &st), 0);
  // Without the variable, a fallback folder is created that only its owner may enter; the test
  // removes it afterwards.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(fallback->parent_path());
}

TEST(Restart, ExecReplacesTheProcessWithTheSameExecutable) {
  test::TempDir dir;
  const auto marker = dir.path() / "restarted";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child execs this binary in its --restarted mode, which writes "restarted" to the marker
    // and exits 0; exit codes 5 and 6 mark a child that was never replaced.
    auto s = exec_self({g_self, "--restarted", marker.string()});
    ::_exit(s ? 5 : 6);  // exec_self returns only on failure
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(marker);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "restarted");
}

TEST(Restart, CurrentExecutableIsThisBinary) {
  // Compared with the canonical path that main read from /proc/self/exe.
  EXPECT_EQ(current_executable().value(), std::filesystem::path(g_self));
}

TEST(Restart, CurrentExecutableKeepsTheStartPathWhenItsFolderIsRenamed) {
  // As an update does: the folder the program runs from moves aside.
  test::TempDir dir;
  const auto start = dir.path() / "install" / "program";
  std::filesystem::create_directories(start.parent_path());
  std::filesystem::copy_file(g_self, start);
  const auto out = dir.path() / "answer";
  // The copy runs in --rename-own-folder mode: it moves its own folder to "old", then writes what
  // current_executable reports, which must still be the path it started from.
  const std::string command = "'" + start.string() + "' --rename-own-folder '" +
                              (dir.path() / "old").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, start.string());
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(SingleInstance, AStartDuringARestartIsServedByTheNewProcess) {
  test::TempDir dir;
  const auto path = dir.path() / "i.sock";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child claims the socket and restarts into this binary's --restarted-instance mode, passing
  // it the socket path and the folder used for marker files.
  if (pid == 0) {
    auto first = SingleInstance::claim(path, {"auro"}, "/");
    if (!first || !*first) ::_exit(5);
    (void)(*first)->restart({g_self, "--restarted-instance", path.string(), dir.path().string()});
    ::_exit(6);  // restart returns only on failure
  }
  // The new process is running but has not claimed the instance yet.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir.path() / "started"); },
                               std::chrono::seconds(60)));
  // Made while the new process waits before claiming; this start must reach the new process rather
  // than become the running instance.
  auto second = SingleInstance::claim(path, {"auro", "--second"}, "/tmp");
  const bool handed_over = second && *second == nullptr;
  second = fail("not kept");  // a claim made here must not hold the path for the new process
  // Releases the new process when no socket was inherited; with an inherited socket, the pending
  // connection has already woken it.
  std::ofstream(dir.path() / "go") << "go\n";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(handed_over) << "the start during the restart became the running instance";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The result shows that the new process served this start and that its claim removed the
  // inherited-socket variable.
  EXPECT_EQ(first_line(dir.path() / "result"), "served auro --second in /tmp, variable removed");
}

TEST(SingleInstance, AnInheritedDescriptorThatIsNoListeningSocketHereIsIgnored) {
  test::TempDir dir;
  const int file = ::open(g_self.c_str(), O_RDONLY | O_CLOEXEC);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // A predecessor's socket, but for another path: closed, as nobody would answer on it.
  const int elsewhere = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir.path() / "elsewhere.sock").c_str());
  ASSERT_EQ(::bind(elsewhere, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(elsewhere, 1), 0);
  struct Case {
    std::string value;
    int kept;  // a descriptor that is not ours and must stay open; -1: none
  };
  // The values are empty, not a number, negative, trailed by letters, or beyond any open
  // descriptor; the last three are a regular file, one end of a socket pair, and a socket
  // listening at another path.
  const Case cases[] = {
      {"", -1},
      {"x", -1},
      {"-1", -1},
      {"7x", -1},
      {"99999", -1},
      {std::to_string(file), file},
      {std::to_string(pair[0]), pair[0]},
      {std::to_string(elsewhere), -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh path for each case, since each claim keeps its socket.
    const auto path = dir.path() / ("c" + std::to_string(n++) + ".sock");
    ::setenv(kInheritedSocketVariable, c.value.c_str(), 1);
    auto claim = SingleInstance::claim(path, {"auro"}, "/");
    ASSERT_TRUE(claim) << c.value << ": " << claim.error();
    // Every value is ignored: the claim succeeds with a socket of its own and clears the variable.
    EXPECT_NE(*claim, nullptr) << c.value;
    EXPECT_TRUE(std::filesystem::exists(path)) << c.value << ": a socket of its own";
    EXPECT_EQ(std::getenv(kInheritedSocketVariable), nullptr) << c.value;
    if (c.kept >= 0) {
      // F_GETFD succeeds only on an open descriptor, so a file or socket that is not a listening
      // socket here is left open.
      EXPECT_GE(::fcntl(c.kept, F_GETFD), 0) << c.value;
    }
  }
  const int knock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The socket listening elsewhere was closed by a claim, so connecting to it fails.
  EXPECT_NE(::connect(knock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << "the socket at another path still listens";
  ::close(knock);
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace auro::shell

// The process a restart started, in AStartDuringARestartIsServedByTheNewProcess:
// it starts slowly (until a start waits on the inherited socket, or until the
// test says go when there is none), claims the instance, and serves one start.
int restarted_instance(const std::filesystem::path& socket, const std::filesystem::path& dir) {
  // Tells the parent that the new process runs, before it claims anything.
  std::ofstream(dir / "started") << "started\n";
  if (const char* fd = std::getenv(auro::shell::kInheritedSocketVariable)) {
    // With an inherited socket, a pending connection makes it readable; the wait ends then or
    // after 60 seconds.
    pollfd p{std::atoi(fd), POLLIN, 0};
    ::poll(&p, 1, 60'000);
  } else {
    auro::test::eventually([&] { return std::filesystem::exists(dir / "go"); },
                           std::chrono::seconds(60));
  }
  std::ofstream result(dir / "result");
  auto claim = auro::shell::SingleInstance::claim(socket, {"auro"}, "/");
  if (!claim || !*claim) {
    // Either another process answered on the path or the claim failed; both end the run with code
    // 3.
    result << (claim ? "handed over" : claim.error()) << "\n";
    return 3;
  }
  // Read after the claim, which must have removed the variable.
  const bool removed = std::getenv(auro::shell::kInheritedSocketVariable) == nullptr;
  std::optional<auro::shell::SecondStart> seen;
  (*claim)->serve([&](const auto& s) { seen = s; });
  const bool served = auro::test::eventually(
      [&] {
        // A non-blocking iteration lets eventually check its deadline between pending events.
        g_main_context_iteration(nullptr, FALSE);
        return seen.has_value();
      },
      std::chrono::seconds(60));
  if (!served) {
    result << "nobody came\n";
    return 4;
  }
  result << "served";
  for (const auto& a : seen->args) result << " " << a;
  // Writes, for example, "served auro --second in /tmp, variable removed".
  result << " in " << seen->cwd << (removed ? ", variable removed" : ", variable kept") << "\n";
  return 0;
}

int main(int argc, char** argv) {
  // Child modes are matched on exact argument counts before gtest sees the arguments; g_self is
  // set only in test mode.
  if (argc == 4 && std::string_view(argv[1]) == "--restarted-instance") {
    return restarted_instance(argv[2], argv[3]);
  }
  if (argc == 3 && std::string_view(argv[1]) == "--restarted") {
    std::ofstream(argv[2]) << "restarted\n";
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--rename-own-folder") {
    // Resolved before the rename, so the folder that moves is the one holding this copy.
    const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::filesystem::rename(folder, argv[2]);
    std::ofstream(argv[3]) << auro::shell::current_executable().value().string() << "\n";
    return 0;
  }
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
