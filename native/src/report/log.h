// The one log file, auro.log. Every thread writes through log_line; the file is
// never held open, so a line is with the operating system before log_line
// returns and a crash right after it loses nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace auro {

// Files above this many bytes are cut to their newer half before the next line.
inline constexpr std::uintmax_t kLogLimit = 524'288;

// Creates `folder` (failures ignored) and makes folder/auro.log the log file
// for the rest of the run, replacing any earlier path.
void init_log(const std::filesystem::path& folder);

// The stored log path; empty before init_log.
std::optional<std::filesystem::path> log_path();

// Appends "d<day> HH:MM:SSZ <text>\n" in one write, first cutting the file
// to its newer half when it is above kLogLimit. Never fails; does nothing
// before init_log. Callable from any thread, also from the panic hook; the
// cut and the appends of all threads take turns.
void log_line(std::string_view text);

// The last `n` lines of the file joined by "\n" (no trailing one); a trailing
// "\r" of a line is dropped and a byte that is not UTF-8 becomes U+FFFD.
// Empty when there is no file.
std::string log_tail(std::size_t n);

// "d<day> HH:MM:SSZ" for a moment; a moment before 1970 counts as the epoch.
std::string log_stamp(std::chrono::system_clock::time_point when);

// The part of `content` that the cut keeps: everything after the first line
// feed at or after the middle (moved forward to a character start), or from
// the middle on when no line feed follows. Any bytes will do; the kept part
// of valid UTF-8 is valid UTF-8.
std::string_view log_cut_keep(std::string_view content);

}  // namespace auro
