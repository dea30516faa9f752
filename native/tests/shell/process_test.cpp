// The single-instance socket and the restart by exec, without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "shell/process_restart.h"
#include "shell/single_instance.h"
#include "test_support/temp_dir.h"

std::string g_self;

namespace auro::shell {
namespace {

TEST(SingleInstance, HandOverMessageRoundTrip) {
  const SecondStart s{{"/usr/bin/auro", "--hidden", "ü"}, "/home/u"};
  const std::string line = encode_second_start(s);
  ASSERT_TRUE(line.ends_with("\n"));
  auto back = decode_second_start(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, s.args);
  EXPECT_EQ(back->cwd, s.cwd);
  for (const char* bad : {"", "null", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                          R"({"args":[]})", "{"}) {
    EXPECT_FALSE(decode_second_start(bad)) << bad;
  }
}

TEST(SingleInstance, SecondClaimHandsOverToTheFirst) {
  test::TempDir dir;
  const auto path = dir.path() / "i.sock";
  auto first = SingleInstance::claim(path, {"auro"}, "/");
  ASSERT_TRUE(first && *first);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<SecondStart> seen;
  (*first)->serve([&](const SecondStart& s) { seen.push_back(s); });
  std::optional<Result<std::unique_ptr<SingleInstance>>> second;
  std::thread t([&] { second = SingleInstance::claim(path, {"auro", "--hidden"}, "/tmp"); });
  while (seen.empty()) g_main_context_iteration(nullptr, TRUE);
  t.join();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, nullptr);  // handed over: the caller exits
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"auro", "--hidden"}));
  EXPECT_EQ(seen[0].cwd, "/tmp");

  // A silent client neither hands anything over nor stalls later starts.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::write(silent, "garbage\n", 8);
  ::close(silent);
  g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen.size(), 1u);

  (*first)->release();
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
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  auto claim = SingleInstance::claim(path, {"auro"}, "/");
  ASSERT_TRUE(claim);
  EXPECT_NE(*claim, nullptr);
}

TEST(SingleInstance, SocketPathFollowsTheRuntimeFolder) {
  test::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(single_instance_socket_path("net.jvw.auro").value(), dir.path() / "net.jvw.auro.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  auto fallback = single_instance_socket_path("net.jvw.auro.test");
  ASSERT_TRUE(fallback);
  struct stat st{};
  ASSERT_EQ(::stat(fallback->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(fallback->parent_path());
}

TEST(Restart, ExecReplacesTheProcessWithTheSameExecutable) {
  test::TempDir dir;
  const auto marker = dir.path() / "restarted";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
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
  EXPECT_EQ(current_executable().value(), std::filesystem::path(g_self));
}

TEST(Restart, CurrentExecutableKeepsTheStartPathWhenItsFolderIsRenamed) {
  // As an update does: the folder the program runs from moves aside.
  test::TempDir dir;
  const auto start = dir.path() / "install" / "program";
  std::filesystem::create_directories(start.parent_path());
  std::filesystem::copy_file(g_self, start);
  const auto out = dir.path() / "answer";
  const std::string command = "'" + start.string() + "' --rename-own-folder '" +
                              (dir.path() / "old").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, start.string());
}

}  // namespace
}  // namespace auro::shell

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--restarted") {
    std::ofstream(argv[2]) << "restarted\n";
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--rename-own-folder") {
    const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::filesystem::rename(folder, argv[2]);
    std::ofstream(argv[3]) << auro::shell::current_executable().value().string() << "\n";
    return 0;
  }
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
