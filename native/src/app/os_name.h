// The operating system's long name, as the start line and reports give it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace auro {

// PRETTY_NAME of an os-release file's text ("Debian GNU/Linux 12 (bookworm)"),
// unquoted and unescaped; empty when the text has none.
std::string pretty_name_of(std::string_view os_release);

// PRETTY_NAME of /etc/os-release, or of /usr/lib/os-release when the first is
// missing; empty when neither names the system.
std::string os_long_name();

}  // namespace auro
