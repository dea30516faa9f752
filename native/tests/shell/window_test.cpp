// Real windows under Xvfb: an embedded page loads over auro://, calls
// commands, hears an event and is refused a command; a second start hands
// over to the first; a global shortcut pressed with xdotool reaches its
// handler. Run by ctest through dbus-run-session and xvfb-run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/gtk_shell.h"
#include "shell/gtk_window.h"
#include "shell_fixture_assets.h"
#include "test_support/temp_dir.h"

namespace auro::shell {
namespace {

using json = nlohmann::json;

}  // namespace
}  // namespace auro::shell

std::string g_self;  // this test binary, for the second start
std::filesystem::path g_web_data;  // the web views' folder of the tests that do not look at it

namespace auro::shell {
namespace {

const config::Context& context() {
  static const config::Context c = config::build_context(shell_fixture_assets::embedded_assets());
  return c;
}

// Runs the main loop until `done` says so or `seconds` pass.
bool run_until(const std::function<bool()>& done, int seconds) {
  const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * 1'000'000;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// Keeps the loop waking up, so run_until sees its deadline.
class Ticker {
 public:
  Ticker() : id_(g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
  ~Ticker() { g_source_remove(id_); }

 private:
  guint id_;
};

TEST(RealWindow, PageCallsCommandsHearsEventsAndIsRefused) {
  Ticker ticker;
  GtkShell shell(context(), {g_self}, nullptr, g_web_data);
  std::optional<json> report;
  std::atomic<bool> echo_on_main{false};
  const auto main_thread = std::this_thread::get_id();
  // Answers and events are records whose members are not in byte order; the
  // page must see them in the order they were built.
  shell.commands().add("echo", CommandMode::Sync, [&](const Invocation& c) -> Result<nlohmann::ordered_json> {
    echo_on_main = std::this_thread::get_id() == main_thread;
    auto text = arg_text(c, "text");
    if (!text) return fail(text.error());
    return nlohmann::ordered_json{{"window", c.window}, {"text", *text}};
  });
  // A task command that emits from its worker thread.
  shell.commands().add("ready", CommandMode::Task, [&](const Invocation&) -> Result<json> {
    static_cast<EventSink&>(shell).emit_to("main", "ping", {{"text", "событие"}, {"n", 7}});
    return json(nullptr);
  });
  shell.commands().add("report", CommandMode::Sync, [&](const Invocation& c) -> Result<json> {
    report = c.args.value("results", json());
    return json(nullptr);
  });
  // Drag-region presses reach these framework commands; count them here.
  std::vector<std::string> drags;
  for (const char* op : {"start_dragging", "internal_toggle_maximize"}) {
    shell.framework_commands().add(std::string("plugin:window|") + op, CommandMode::Sync,
                                   [&drags, op](const Invocation& c) -> Result<json> {
                                     drags.push_back(c.window + ":" + op);
                                     return json(nullptr);
                                   });
  }
  std::vector<WindowEventKind> events;
  shell.on_window_event([&](Window&, const WindowEvent& e) {
    events.push_back(e.kind);
    return e.kind == WindowEventKind::CloseRequested;  // closing only hides, as the app does
  });

  auto window = shell.create_window({.label = "main",
                                     .page = "index.html",
                                     .title = "Auro",
                                     .inner_size = LogicalSize{640, 480},
                                     .decorations = false,
                                     .background = Rgba{11, 13, 12, 255}});
  ASSERT_TRUE(window);
  ASSERT_TRUE(run_until([&] { return report.has_value(); }, 60)) << "the page never reported";

  EXPECT_EQ((*report)["echo"], (json{{"text", "привет"}, {"window", "main"}}));
  EXPECT_TRUE(echo_on_main);
  EXPECT_EQ((*report)["set_size"], "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ((*report)["unknown"], "command no_such_command not found");
  EXPECT_EQ((*report)["version"], "0.1.16");
  EXPECT_EQ((*report)["ping"], (json{{"n", 7}, {"text", "событие"}}));
  EXPECT_EQ((*report)["echo_keys"], (json{"window", "text"}));
  EXPECT_EQ((*report)["ping_keys"], (json{"text", "n"}));
  EXPECT_EQ((*report)["inline"], "blocked");
  // Direct press on a plain region, any press inside a deep one; nothing from
  // a button, a child of a plain region, a "false" region or a focusable element.
  EXPECT_EQ(drags, (std::vector<std::string>{"main:start_dragging", "main:start_dragging",
                                             "main:internal_toggle_maximize"}));

  // A window operation and its event.
  ASSERT_TRUE((*window)->set_outer_position({100, 50}));
  run_until([&] { return std::find(events.begin(), events.end(), WindowEventKind::Moved) != events.end(); }, 5);
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEventKind::Moved), events.end());
  ASSERT_TRUE((*window)->close());
  EXPECT_NE(shell.window("main"), nullptr);  // the handler prevented the close

  // A second window shares the web process; the query is not part of the asset path.
  auto notice = shell.create_window({.label = "notice", .page = "notice.html?v=1.2.3", .title = "notice"});
  ASSERT_TRUE(notice);
  auto* notice_view = static_cast<GtkWebWindow*>(*notice)->view();
  ASSERT_TRUE(run_until([&] {
    const char* t = webkit_web_view_get_title(notice_view);
    return t && std::string_view(t) == "notice";
  }, 30));
  EXPECT_FALSE(shell.create_window({.label = "notice", .page = "notice.html"}));

  // A foreign address is never shown.
  auto* gtk_window = static_cast<GtkWebWindow*>(*window);
  webkit_web_view_load_uri(gtk_window->view(), "http://127.0.0.1:9/");
  run_until([] { return false; }, 1);
  EXPECT_STREQ(webkit_web_view_get_uri(gtk_window->view()), "auro://localhost/index.html");
  EXPECT_TRUE(gtk_window->shows_local_page());
}

// Pages' storage must outlive an update, which replaces the program's own
// data folder: WebKit keeps it only in the folder the shell is given.
TEST(RealWindow, PageStorageStaysInTheWebViewFolder) {
  Ticker ticker;
  test::TempDir dir;
  const auto web_data = dir.path() / "webview";
  const auto found_storage = [&] {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(web_data, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name.find("localstorage") != std::string::npos) return true;
    }
    return false;
  };
  {
    GtkShell shell(context(), {g_self}, nullptr, web_data);
    auto window = shell.create_window({.label = "notice", .page = "notice.html", .title = "notice"});
    ASSERT_TRUE(window);
    auto* gtk_window = static_cast<GtkWebWindow*>(*window);
    ASSERT_TRUE(run_until([&] {
      const char* t = webkit_web_view_get_title(gtk_window->view());
      return t && std::string_view(t) == "notice";
    }, 60));
    gtk_window->run_script(R"(localStorage.setItem("auro-flags", "{\"onboarded\":true}"))");
    EXPECT_TRUE(run_until(found_storage, 120)) << "no local storage under " << web_data;
  }
  // Nothing of WebKit's in the data home, where the program is installed.
  const auto data_home = std::filesystem::path(std::getenv("XDG_DATA_HOME"));
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(data_home, ec) || std::filesystem::is_empty(data_home, ec))
      << data_home << " is not empty";
}

TEST(RealWindow, SecondStartHandsOverAndExits) {
  Ticker ticker;
  test::TempDir dir;
  const auto socket = dir.path() / "net.jvw.auro.sock";
  auto first = SingleInstance::claim(socket, {g_self}, "/");
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  std::optional<SecondStart> handed;
  (*first)->serve([&](const SecondStart& s) { handed = s; });

  gchar* argv[] = {g_self.data(), const_cast<gchar*>("--second-start"),
                   const_cast<gchar*>(socket.c_str()), const_cast<gchar*>("--hidden"), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(dir.path().c_str(), argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, &error));
  std::optional<int> status;
  g_child_watch_add(pid, [](GPid p, gint s, gpointer data) {
    *static_cast<std::optional<int>*>(data) = s;
    g_spawn_close_pid(p);
  }, &status);
  ASSERT_TRUE(run_until([&] { return handed && status; }, 60));
  EXPECT_TRUE(g_spawn_check_wait_status(*status, nullptr)) << "the second start did not exit with 0";
  EXPECT_EQ(handed->args, (std::vector<std::string>{g_self, "--second-start", socket.string(), "--hidden"}));
  EXPECT_EQ(std::filesystem::canonical(handed->cwd), std::filesystem::canonical(dir.path()));
}

TEST(RealWindow, GlobalShortcutReachesItsHandler) {
  Ticker ticker;
  GtkShell shell(context(), {g_self}, nullptr, g_web_data);
  std::vector<std::uint32_t> pressed;
  shell.on_shortcut([&](const Shortcut& s, ShortcutState state) {
    if (state == ShortcutState::Pressed) pressed.push_back(s.id());
  });
  const Shortcut toggle{modifier::kControl | modifier::kAlt, key::kKeyJ};
  ASSERT_TRUE(shell.register_shortcut(toggle));
  ASSERT_TRUE(shell.register_shortcut({modifier::kControl, key::kBackquote}));

  gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("key"),
                   const_cast<gchar*>("ctrl+j"), const_cast<gchar*>("ctrl+alt+j"), nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error));
  ASSERT_TRUE(run_until([&] { return !pressed.empty(); }, 60)) << "the shortcut never arrived";
  run_until([] { return false; }, 1);
  // Ctrl+J alone is not a hotkey; Ctrl+Alt+J arrives once.
  EXPECT_EQ(pressed, (std::vector<std::uint32_t>{0x9001c}));
}

TEST(RealWindow, TrayIconWithItsMenu) {
  GtkShell shell(context(), {g_self}, nullptr, g_web_data);
  TrayOptions tray{.id = "main",
                   .tooltip = "Auro",
                   .menu = {{"show", "Открыть Auro"}, {"captions", "Скрыть или показать субтитры"},
                            {"quit", "Выйти"}},
                   .icon_width = 32,
                   .icon_height = 32,
                   .icon_rgba = context().default_window_icon.rgba};
  TrayOptions no_image = tray;
  no_image.icon_rgba = {};
  EXPECT_EQ(shell.create_tray(no_image).error(), "the tray icon has no image");
  ASSERT_TRUE(shell.create_tray(tray));
  EXPECT_TRUE(shell.set_tray_tooltip("main", "Auro · слушаю"));
  EXPECT_FALSE(shell.set_tray_tooltip("other", "x"));
}

TEST(RealWindow, TrayIconKeepsOneFolderInTheIconThemePath) {
  GtkShell shell(context(), {g_self}, nullptr, g_web_data);
  TrayOptions tray{.id = "main",
                   .tooltip = "Auro",
                   .menu = {{"quit", "Выйти"}},
                   .icon_width = 32,
                   .icon_height = 32,
                   .icon_rgba = context().default_window_icon.rgba};
  ASSERT_TRUE(shell.create_tray(tray));
  ASSERT_TRUE(shell.create_tray(tray));  // as a second start would
  const auto folder =
      std::filesystem::path(g_get_user_cache_dir()) / context().config.identifier / "tray";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"auro-tray.png"});
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("auro-tray-")) << entry.path();

  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
  int found = 0;
  for (gint i = 0; i < count; ++i) found += folder == paths[i];
  g_strfreev(paths);
  EXPECT_EQ(found, 1);
}

// The stand-in tray host of the real-program tests (tray_host.py with these
// arguments), run until destroyed.
class TrayHost {
 public:
  explicit TrayHost(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", AURO_TRAY_HOST_SCRIPT});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                       &error)) {
      ADD_FAILURE() << (error ? error->message : "spawn failed");
      g_clear_error(&error);
    }
  }
  ~TrayHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }

 private:
  GPid pid_ = 0;
};

// Whether the file holds the line.
bool has_line(const std::filesystem::path& file, std::string_view want) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line == want) return true;
  return false;
}

TEST(RealWindow, TrayHostIsFoundOnTheSessionBus) {
  // The host's file is read between wake-ups: nothing else may wake the loop.
  Ticker ticker;
  GtkShell shell(context(), {g_self}, nullptr, g_web_data);
  std::vector<bool> heard;
  shell.on_tray_host([&](bool present) { heard.push_back(present); });
  const auto hears = [&](const std::vector<bool>& want) {
    return run_until([&] { return heard == want; }, 60);
  };
  EXPECT_FALSE(shell.tray_host_present());
  EXPECT_TRUE(hears({false}));
  test::TempDir dir;
  const auto out = dir.path() / "host.txt";
  {
    TrayHost host({"watch", out.string()});
    ASSERT_TRUE(run_until([&] { return has_line(out, "watching"); }, 120));
    EXPECT_TRUE(shell.tray_host_present());
    EXPECT_TRUE(hears({false, true}));
  }
  // The host has gone: the bus forgets its name.
  EXPECT_TRUE(run_until([&] { return !shell.tray_host_present(); }, 60));
  EXPECT_TRUE(hears({false, true, false}));
}

// A watcher that stays while hosts come and go, as when a panel starts later
// than the watcher: its signals are heard.
TEST(RealWindow, TrayHostThatRegistersWithAWatcherIsHeard) {
  Ticker ticker;
  GtkShell shell(context(), {g_self}, nullptr, g_web_data);
  std::vector<bool> heard;
  shell.on_tray_host([&](bool present) { heard.push_back(present); });
  const auto hears = [&](const std::vector<bool>& want) {
    return run_until([&] { return heard == want; }, 60);
  };
  test::TempDir dir;
  const auto watcher_out = dir.path() / "watcher.txt";
  const auto host_out = dir.path() / "host.txt";
  TrayHost watcher({"watch", watcher_out.string(), "--hosts"});
  ASSERT_TRUE(run_until([&] { return has_line(watcher_out, "watching"); }, 120));
  EXPECT_TRUE(hears({false}));
  EXPECT_FALSE(shell.tray_host_present());
  {
    TrayHost host({"host", host_out.string()});
    ASSERT_TRUE(run_until([&] { return has_line(host_out, "hosting"); }, 120));
    EXPECT_TRUE(hears({false, true}));
    EXPECT_TRUE(shell.tray_host_present());
  }
  EXPECT_TRUE(hears({false, true, false}));
  EXPECT_FALSE(shell.tray_host_present());
}

}  // namespace
}  // namespace auro::shell

int main(int argc, char** argv) {
  // The second start of SecondStartHandsOverAndExits.
  if (argc >= 3 && std::string_view(argv[1]) == "--second-start") {
    auto claimed = auro::shell::SingleInstance::claim(
        argv[2], std::vector<std::string>(argv, argv + argc),
        std::filesystem::current_path().string());
    if (!claimed) return 3;
    return *claimed ? 4 : 0;  // 0 only when the first instance took the hand-over
  }
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  // The temporary and cache folders of this run only, so the tray test sees
  // what the shell leaves there and nothing else.
  const auto home = auro::test::TempDir();
  setenv("TMPDIR", home.path().c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  g_web_data = home.path() / "webview";
  ::testing::InitGoogleTest(&argc, argv);
  if (auto s = auro::shell::init_toolkit(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
