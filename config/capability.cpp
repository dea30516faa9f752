/*
 * Builds the application's only capability, "default", for the windows main, notice and overlay on
 * local pages, granting the framework permissions listed.
 */
#include "config/capability.h"

namespace auro::config {

std::vector<shell::Capability> capabilities() {
  shell::Capability main;
  main.identifier = "default";
  main.windows = {"main", "notice", "overlay"};
  main.local_only = true;
  main.permissions = {
      "core:default",
      "core:window:allow-minimize",
      "core:window:allow-close",
      "core:window:allow-start-dragging",
      "core:window:allow-start-resize-dragging",
      "updater:default",
      "process:allow-restart",
  };
  return {main};
}

}  // namespace auro::config
