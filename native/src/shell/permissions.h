// Which framework commands ("plugin:<plugin>|<command>") a page may call. The
// framework's plugins declare their commands and default permission sets in
// manifests; the application's capabilities pick permissions from them; the
// resolved table is the runtime authority that judges every IPC request.
// Built once at start-up, read-only afterwards: thread-safe for reading.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace auro::shell {

// One plugin's permission manifest. Every command has the permissions
// "allow-<command>" and "deny-<command>" (underscores become hyphens).
// `default_set` names permissions of this manifest ("allow-x") or whole
// default sets of others ("core:path:default").
struct PermissionManifest {
  std::string name;  // "core:window", "updater", "core" (sets only)
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};

// The framework's thirteen manifests.
const std::vector<PermissionManifest>& framework_manifests();

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // exact window labels
  bool local_only = true;                // only the application's own pages
  std::vector<std::string> permissions;  // "core:default", "core:window:allow-minimize", "process:allow-restart"
};

struct Grant {
  std::vector<std::string> windows;
  bool local_only = true;
};

// The command a page sends to deliver channel data; never refused for a local page.
inline constexpr std::string_view kChannelCommand = "plugin:channel|fetch";

// "Command <full name> not allowed by ACL"
std::string acl_refusal(std::string_view command);

class RuntimeAuthority {
 public:
  RuntimeAuthority() = default;

  // Fails with a text naming the first permission that no manifest defines.
  static Result<RuntimeAuthority> resolve(const std::vector<PermissionManifest>& manifests,
                                          const std::vector<Capability>& capabilities);

  // "plugin:window|minimize" -> its grants.
  const std::map<std::string, std::vector<Grant>, std::less<>>& commands() const { return commands_; }
  std::size_t count_for_plugin(std::string_view plugin) const;

  // Judges one request. Application commands (no "plugin:" prefix) need only a
  // local page; a framework command needs a grant for the window label and,
  // when the grant says so, a local page. Fails with acl_refusal(command).
  Status judge(std::string_view command, std::string_view window_label, bool local_page) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> commands_;
};

}  // namespace auro::shell
