/*
 * Turns the permission ids listed in capabilities into sets of allowed commands, drawn from a
 * fixed table of framework manifests, and judges each page command against them. Each manifest
 * lists commands and a default set. A permission name is "allow-" plus the command name with
 * underscores turned into hyphens. The Resolver expands "<manifest>:<permission>" ids, following
 * "default" sets through other manifests up to a depth limit, into keys "plugin:<name without
 * core:>|<command>". RuntimeAuthority::resolve maps each key to the windows and local-only flag of
 * every capability that grants it, and judge checks a command and window label against that map.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <set>

namespace auro::shell {
namespace {

using Strings = std::vector<std::string>;

// Every command gets its own permission in the default set; for example, "set_always_on_top"
// becomes "allow-set-always-on-top".
PermissionManifest all_by_default(std::string name, Strings commands) {
  PermissionManifest m{std::move(name), std::move(commands), {}};
  for (const auto& c : m.commands) {
    std::string p = "allow-" + c;
    std::replace(p.begin(), p.end(), '_', '-');
    m.default_set.push_back(p);
  }
  return m;
}

// Uses the same rule as all_by_default, so a permission name can be matched back to the command it
// was derived from.
std::string permission_of(std::string_view command) {
  std::string p = "allow-" + std::string(command);
  std::replace(p.begin(), p.end(), '_', '-');
  return p;
}

std::string plugin_of(std::string_view manifest) {
  // "core:window" becomes "window", while "process" is left unchanged.
  return std::string(manifest.starts_with("core:") ? manifest.substr(5) : manifest);
}

// The window commands granted by core:window:default. Those in kWindowOther exist too, but each
// needs its own allow- permission.
const Strings kWindowDefault = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};

const Strings kWindowOther = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize",
    "request_user_attention", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
    "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
    "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"};

std::vector<PermissionManifest> make_manifests() {
  std::vector<PermissionManifest> m;
  // core has no commands of its own; its default set is nine full ids of other manifests'
  // defaults, so "core:default" grants all of them.
  m.push_back({"core",
               {},
               {"core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}});

  const Strings app_default = {"bundle_type", "framework_version", "identifier", "name",
                               "register_listener", "remove_listener",
                               "supports_multiple_windows", "version"};
  PermissionManifest app = all_by_default("core:app", app_default);
  // These app commands exist but sit outside the default set.
  for (const char* c : {"app_hide", "app_show", "default_window_icon", "set_app_theme"}) {
    app.commands.push_back(c);
  }
  m.push_back(std::move(app));

  m.push_back(all_by_default("core:event", {"emit", "emit_to", "listen", "unlisten"}));
  m.push_back(all_by_default("core:image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  m.push_back(all_by_default(
      "core:menu",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
       "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
       "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
       "set_checked", "set_enabled", "set_icon", "set_text", "text"}));
  m.push_back(all_by_default("core:path", {"basename", "dirname", "extname", "is_absolute",
                                           "join", "normalize", "resolve", "resolve_directory"}));
  m.push_back(all_by_default("core:resources", {"close"}));
  m.push_back(all_by_default(
      "core:tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));

  PermissionManifest webview = all_by_default(
      "core:webview",
      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  for (const char* c : {"create_webview", "create_webview_window", "reparent",
                        "set_webview_focus", "set_webview_position", "set_webview_size",
                        "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}) {
    webview.commands.push_back(c);
  }
  m.push_back(std::move(webview));

  PermissionManifest window = all_by_default("core:window", kWindowDefault);
  window.commands.insert(window.commands.end(), kWindowOther.begin(), kWindowOther.end());
  m.push_back(std::move(window));

  // The default set is empty, so "global-shortcut:default" grants nothing and each command needs
  // an explicit allow- permission.
  m.push_back({"global-shortcut",
               {"is_registered", "register", "register_all", "unregister", "unregister_all"},
               {}});
  m.push_back(all_by_default("process", {"exit", "restart"}));
  m.push_back(all_by_default("updater", {"check", "download", "download_and_install", "install"}));
  return m;
}

// Collects one capability's command keys; the first unknown id records the error and stops the
// expansion.
struct Resolver {
  const std::vector<PermissionManifest>& manifests;
  std::set<std::string> commands;  // full keys
  std::string error;

  const PermissionManifest* find(std::string_view name) const {
    for (const auto& m : manifests) {
      if (m.name == name) return &m;
    }
    return nullptr;
  }

  // `id` is "<manifest>:<permission>"; the manifest name may itself hold a colon.
  bool add(const std::string& id, int depth = 0) {
    // Splits at the last colon, so "core:window:allow-close" gives manifest "core:window" and
    // permission "allow-close". An id with no colon, or reached deeper than 4, counts as unknown.
    const auto colon = id.rfind(':');
    if (colon == std::string::npos || depth > 4) return fail_on(id);
    const PermissionManifest* m = find(std::string_view(id).substr(0, colon));
    if (!m) return fail_on(id);
    return add_local(*m, id.substr(colon + 1), depth);
  }

  bool add_local(const PermissionManifest& m, const std::string& permission, int depth) {
    if (permission == "default") {
      for (const auto& p : m.default_set) {
        // A default entry without a colon names a permission of this same manifest, while one with
        // a colon is a full id. "core:default" therefore reaches "core:window:default" and then
        // each allow- entry.
        const bool ok = p.find(':') == std::string::npos ? add_local(m, p, depth + 1)
                                                         : add(p, depth + 1);
        if (!ok) return false;
      }
      return true;
    }
    for (const auto& c : m.commands) {
      // The first command whose derived name matches is granted; the set ignores a key that is
      // already present.
      if (permission_of(c) == permission) {
        commands.insert("plugin:" + plugin_of(m.name) + "|" + c);
        return true;
      }
    }
    // The error reads, for example, "unknown permission core:window:allow-foo".
    return fail_on(m.name + ":" + permission);
  }

  bool fail_on(const std::string& id) {
    error = "unknown permission " + id;
    return false;
  }
};

}  // namespace

const std::vector<PermissionManifest>& framework_manifests() {
  // Built once, on the first call.
  static const std::vector<PermissionManifest> manifests = make_manifests();
  return manifests;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

Result<RuntimeAuthority> RuntimeAuthority::resolve(const std::vector<PermissionManifest>& manifests,
                                                   const std::vector<Capability>& capabilities) {
  RuntimeAuthority authority;
  for (const Capability& cap : capabilities) {
    // A fresh Resolver for each capability keeps its keys tied to its own windows. One bad
    // permission fails the whole resolve.
    Resolver r{manifests, {}, {}};
    for (const auto& p : cap.permissions) {
      if (!r.add(p)) return fail(r.error);
    }
    for (const auto& key : r.commands) {
      // When several capabilities grant the same key, their grants accumulate, and judge accepts
      // the first one that lists the window.
      authority.commands_[key].push_back(Grant{cap.windows, cap.local_only});
    }
  }
  return authority;
}

std::size_t RuntimeAuthority::count_for_plugin(std::string_view plugin) const {
  // Counts distinct keys; "window" counts those that begin with "plugin:window|".
  const std::string prefix = "plugin:" + std::string(plugin) + "|";
  return std::count_if(commands_.begin(), commands_.end(),
                       [&](const auto& e) { return e.first.starts_with(prefix); });
}

Status RuntimeAuthority::judge(std::string_view command, std::string_view window_label,
                               bool local_page) const {
  // Nothing from a foreign page reaches the core: neither the application's
  // commands nor the framework's.
  if (!local_page) return fail(acl_refusal(command));
  // Commands without the "plugin:" prefix pass once the local-page check holds.
  if (!command.starts_with("plugin:")) return {};
  if (command == kChannelCommand) return {};
  // A plugin command with no entry is refused, and so is one none of whose grants names this
  // window label exactly.
  const auto it = commands_.find(command);
  if (it != commands_.end()) {
    for (const Grant& g : it->second) {
      const bool window_ok =
          std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
      if (window_ok && (local_page || !g.local_only)) return {};
    }
  }
  return fail(acl_refusal(command));
}

}  // namespace auro::shell
