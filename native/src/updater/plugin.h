// The updater as the pages call it: the framework commands
// "plugin:updater|check", with {"manual": true} when the user asked for it,
// and "plugin:updater|download_and_install" {"rid": N}.
// Both run as tasks off the main thread. While an installation runs, its
// progress goes to the calling window only, as the event "updater-progress"
// (payloads in updater.h), and every event reaches the page before the
// command's answer (both travel through the shell's one posting queue).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "config/context.h"
#include "shell/shell.h"
#include "updater/updater.h"

namespace auro::updater {

inline constexpr std::string_view kProgressEvent = "updater-progress";

// The updater settings of the configuration (its one endpoint and key) and the
// running version, for a program whose install folder is `install_folder`.
UpdaterSettings settings_from(const config::Context& context,
                              std::optional<std::filesystem::path> install_folder);

// Adds both commands to the shell's framework table; the shell keeps the
// updater alive for as long as its commands can run.
void add_commands(shell::Shell& shell, std::shared_ptr<Updater> updater);

}  // namespace auro::updater
