#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/app_dirs.h"
#include "app/connected_services.h"
#include "app/startup.h"
#include "app/windows.h"
#include "config/build_settings.h"
#include "config/context.h"
#include "report/log.h"
#include "shell/gtk_shell.h"
#include "shell/process_restart.h"
#include "shell/single_instance.h"
#include "updater/install_folder.h"
#include "updater/menu_entry.h"
#include "updater/plugin.h"
#include "util/thread.h"
#include "web_assets.h"

namespace auro {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// A failure that ends the start: described through the panic handler (the
// log and a report once those are set up), then the process ends with 101.
[[noreturn]] void fail_start(std::string message) {
  try {
    panic(std::move(message));
  } catch (...) {
    dispatch_panic(describe_panic(std::current_exception()));
  }
  std::fflush(nullptr);
  std::_Exit(101);
}

struct ContextBuild {
  std::unique_ptr<config::Context> context;
  bool failed = false;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = std::make_unique<config::Context>(config::build_context(web_assets::embedded_assets()));
  } catch (...) {
    build->failed = true;
  }
  return nullptr;
}

// The Context is large and built from static tables; its own thread gets a
// stack big enough for that, as the main thread may not have it.
std::unique_ptr<config::Context> build_context_on_big_stack() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &build_context_thread, &build) != 0) {
    fail_start("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (build.failed || !build.context) {
    std::fputs("the generated context panicked during creation\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(build.context);
}

}  // namespace

int run(std::vector<std::string> args) {
  // The updater asks a new version's program this before it replaces the
  // running one: nothing but the answer may start, no toolkit, no instance.
  if (args.size() == 2 && args[1] == "--version") {
    std::printf("%.*s\n", static_cast<int>(config::kVersion.size()), config::kVersion.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  install_terminate_handler();

  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  auto socket = shell::single_instance_socket_path(std::string(config::kIdentifier));
  if (!socket) fail_start("error while running Auro: " + socket.error());
  auto instance = shell::SingleInstance::claim(*socket, args, cwd);
  if (!instance) fail_start("error while running Auro: " + instance.error());
  if (!*instance) return 0;  // the running instance shows its main window

  const std::unique_ptr<config::Context> context = build_context_on_big_stack();

  if (auto s = shell::init_toolkit(); !s) fail_start("error while running Auro: " + s.error());
  const Environment env = Environment::real();
  auto data_folder = data_dir(env.getenv, context->config.identifier);
  if (!data_folder) fail_start("error while running Auro: " + data_folder.error());
  // Owned for the whole process: detached threads may still reach it when
  // the loop ends, so it is never destroyed.
  auto* shell = new shell::GtkShell(*context, args, std::move(*instance), *data_folder / "webview");
  auto* app = new App(*shell, connected_services(), env);
  // Updates replace the folder the executable was started from; a run from
  // anywhere else (the build tree) has none and cannot be updated.
  std::optional<std::filesystem::path> install;
  if (auto exe = shell::current_executable()) install = updater::install_folder_of(*exe);
  auto update_settings = updater::settings_from(*context, install);
  update_settings.refusal_note = *data_folder / "update-refused.txt";
  updater::add_commands(*shell, std::make_shared<updater::Updater>(std::move(update_settings)));
  connect_app(*app);
  // A second start hands over its command line; only the main window matters.
  shell->instance()->serve([app](const shell::SecondStart&) { show_main(*app); });

  if (auto s = setup(*app); !s) fail_start("error while running Auro: " + s.error());
  if (install) {
    // Once setup has opened the log, which names any leftover that stays, and
    // before the loop runs the pages' update commands.
    updater::remove_leftovers(*install);
    if (auto s = updater::register_menu_entry(*install); !s) {
      log_line("application menu entry not written: " + s.error());
    }
  }

  const int code = shell->run();
  // Engine, translation and keeper threads are not waited for.
  shell->instance()->release();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace auro
