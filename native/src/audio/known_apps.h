// The programs the source list recognises by executable file name: one key per
// program (shared by all its builds and helper executables), the name the
// list shows, and whether it is a voice program (listed while silent).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace auro {

struct KnownApp {
  std::string_view key;
  std::string_view name;
  bool voice = false;
};

// Looks up a bare executable file name (no folder), ASCII case ignored, no
// other folding; both the Windows names ("discord.exe") and the Linux names of
// the same programs ("discord") are known.
std::optional<KnownApp> known_app(std::string_view exe);

// `text` with A-Z turned into a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace auro
