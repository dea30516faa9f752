/*
 * Checks the permission table that RuntimeAuthority::resolve builds from the framework manifests
 * and the app's capabilities. It covers which manifests exist, how many commands each plugin
 * grants, and how judge answers a command called from a window, locally or not. One resolved
 * authority is shared by most tests. The last two resolve their own from a single hand-made
 * capability, to show resolution failing or granting nothing.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include "config/capability.h"

namespace auro::shell {
namespace {

// Built once on first use and shared by every test that calls it; the result of resolve is
// dereferenced directly, so the shipped capabilities must resolve.
const RuntimeAuthority& authority() {
  static const RuntimeAuthority a =
      *RuntimeAuthority::resolve(framework_manifests(), config::capabilities());
  return a;
}

TEST(Permissions, ThirteenManifests) {
  std::vector<std::string> names;
  for (const auto& m : framework_manifests()) names.push_back(m.name);
  // The list follows the manifests' own order, so a reordering fails this test as well as a
  // missing name.
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources",
                                             "core:tray", "core:webview", "core:window",
                                             "global-shortcut", "process", "updater"}));
}

TEST(Permissions, CountsPerPlugin) {
  // The counts sum to 101 (8+4+5+22+8+1+12+4+32+4+1+0), the total checked below, so these plugins
  // account for the whole command table.
  const std::pair<const char*, std::size_t> counts[] = {
      {"app", 8},     {"event", 4},   {"image", 5},   {"menu", 22},
      {"path", 8},    {"resources", 1}, {"tray", 12}, {"webview", 4},
      {"window", 32}, {"updater", 4}, {"process", 1}, {"global-shortcut", 0},
  };
  for (const auto& [plugin, n] : counts) EXPECT_EQ(authority().count_for_plugin(plugin), n) << plugin;
  EXPECT_EQ(authority().commands().size(), 101u);
  // Each command is granted by exactly one capability, to the same three windows, and only to
  // local pages.
  for (const auto& [command, grants] : authority().commands()) {
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"main", "notice", "overlay"}));
    EXPECT_TRUE(grants[0].local_only);
  }
}

struct Call {
  const char* command;
  const char* window;
  bool local;
  bool allowed;
};

TEST(Permissions, JudgesCallsPerWindow) {
  // Lookups are exact: a differently cased command ("Minimize") or window ("Main") is refused, as
  // is any window outside main, notice and overlay. Commands without a plugin prefix, and
  // plugin:channel|fetch, pass from those windows when the call is local, and every non-local call
  // here is refused.
  const Call calls[] = {
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|start_dragging", "notice", true, true},
      {"plugin:window|internal_toggle_maximize", "overlay", true, true},
      {"plugin:window|start_resize_dragging", "overlay", true, true},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_size", "overlay", true, false},
      {"plugin:window|set_size", "notice", true, false},
      {"plugin:window|show", "main", true, false},
      {"plugin:window|hide", "overlay", true, false},
      {"plugin:window|set_always_on_top", "overlay", true, false},
      {"plugin:window|set_ignore_cursor_events", "overlay", true, false},
      {"plugin:window|create", "main", true, false},
      {"plugin:window|destroy", "main", true, false},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:process|restart", "main", true, true},
      {"plugin:process|exit", "main", true, false},
      {"plugin:global-shortcut|register", "main", true, false},
      {"plugin:app|version", "main", true, true},
      {"plugin:updater|check", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:event|emit", "notice", true, true},
      {"plugin:event|listen", "overlay", true, true},
      {"plugin:window|Minimize", "main", true, false},
      {"plugin:nothing|here", "main", true, false},
      {"get_state", "main", true, true},
      {"get_state", "notice", true, true},
      {"anything_else", "overlay", true, true},
      {"plugin:window|minimize", "settings", true, false},
      {"plugin:window|minimize", "Main", true, false},
      {"plugin:window|minimize", "main", false, false},
      {"plugin:app|version", "main", false, false},
      {"get_state", "main", false, false},
      {"plugin:channel|fetch", "overlay", true, true},
      {"plugin:channel|fetch", "overlay", false, false},
  };
  for (const Call& c : calls) {
    const Status s = authority().judge(c.command, c.window, c.local);
    EXPECT_EQ(s.has_value(), c.allowed) << c.command << " from " << c.window << " local " << c.local;
    // The message is compared only when a refusal was both expected and returned, so a wrong
    // verdict is reported once, by the line above.
    if (!c.allowed && !s) {
      EXPECT_EQ(s.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Permissions, UnknownPermissionFailsToResolve) {
  // One unknown permission makes the whole resolve fail, and the error names it; a permission
  // whose prefix matches no manifest fails too.
  Capability cap{"x", {"main"}, true, {"core:window:allow-teleport"}};
  auto r = RuntimeAuthority::resolve(framework_manifests(), {cap});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown permission core:window:allow-teleport");
  cap.permissions = {"nothing:default"};
  EXPECT_FALSE(RuntimeAuthority::resolve(framework_manifests(), {cap}));
}

TEST(Permissions, GlobalShortcutDefaultIsEmpty) {
  // The global-shortcut default resolves but grants no command, which is why its count above is
  // zero.
  Capability cap{"x", {"main"}, true, {"global-shortcut:default"}};
  auto r = RuntimeAuthority::resolve(framework_manifests(), {cap});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->commands().empty());
}

}  // namespace
}  // namespace auro::shell
