/*
 * Builds the updater's settings from the configuration and adds the two updater commands to the
 * shell's framework table. settings_from takes the first entry of the "updater" plugin's
 * endpoints, its key and the running version, and sets fixed HTTP limits. add_commands gives both
 * task handlers the shared Updater. Each handler checks its arguments, calls the updater and turns
 * a failed Status into the command's error.
 */
#include "updater/plugin.h"

#include <string>

namespace auro::updater {

UpdaterSettings settings_from(const config::Context& context,
                              std::optional<std::filesystem::path> install_folder) {
  const auto& updater = context.config.plugins.at("updater");
  UpdaterSettings s;
  s.endpoint = updater.at("endpoints").at(0).get<std::string>();
  s.pubkey = updater.at("pubkey").get<std::string>();
  s.current = context.package.version;
  s.install_folder = std::move(install_folder);
  s.http.connect_timeout = std::chrono::seconds(30);
  s.http.max_redirects = 5;
  // A stalled server ends the download instead of holding the page forever.
  s.http.low_speed_bytes = 1;
  s.http.low_speed_time = std::chrono::seconds(60);
  return s;
}

void add_commands(shell::Shell& shell, std::shared_ptr<Updater> updater) {
  auto& table = shell.framework_commands();
  table.add("plugin:updater|check", shell::CommandMode::Task,
            [updater](const shell::Invocation& call) -> Result<nlohmann::ordered_json> {
              bool manual = false;
              // "manual" is optional: when it is absent, or the arguments are not an object, the
              // check counts as automatic. When arg_bool refuses the value, that error fails the
              // command.
              if (call.args.is_object() && call.args.contains("manual")) {
                auto asked = shell::arg_bool(call, "manual");
                if (!asked) return fail(asked.error());
                manual = *asked;
              }
              return updater->check(manual);
            });
  table.add(
      "plugin:updater|download_and_install", shell::CommandMode::Task,
      [updater, &shell](const shell::Invocation& call) -> Result<nlohmann::ordered_json> {
        const auto rid = call.args.find("rid");
        // The handle must be an unsigned JSON number, as check() hands out; a negative, fractional
        // or text handle is refused before the updater is called.
        if (rid == call.args.end() || !rid->is_number_unsigned()) {
          return fail(shell::argument_error(call.command, "rid", "expected an update handle"));
        }
        // The window name is copied into the progress callback, so every event of this install
        // goes to the window that made the call.
        const std::string window = call.window;
        const auto progress = [&shell, window](const EventPayload& event) {
          shell.emit_to(window, kProgressEvent, event);
        };
        if (auto s = updater->download_and_install(rid->get<std::uint64_t>(), progress); !s) {
          return fail(s.error());
        }
        // Success answers null; the details reached the page as progress events.
        return nlohmann::ordered_json(nullptr);
      });
}

}  // namespace auro::updater
