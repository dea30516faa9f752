// The settings: one free-form JSON object, kept in memory and written whole to
// settings.json. Members are kept and written in ascending byte order of their
// keys (nlohmann::json's std::map), so the file's bytes follow from the value.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "settings/lang.h"
#include "util/files.h"
#include "util/result.h"

namespace auro {

// Members the core reads or writes. The pages' own members are stored as sent.
namespace keys {
inline constexpr const char* kLang = "lang";
inline constexpr const char* kInstallId = "install_id";
inline constexpr const char* kAutostart = "autostart";
inline constexpr const char* kOverlayRect = "overlay_rect";
inline constexpr const char* kOverlayVisible = "overlay_visible";
inline constexpr const char* kLastSource = "last_source";
inline constexpr const char* kSendErrors = "send_errors";
inline constexpr const char* kTranslate = "translate";
inline constexpr const char* kTranslateTo = "translateTo";
inline constexpr const char* kGame = "game";
}  // namespace keys

// The file's text: two-blank indentation, one member or element per line,
// "{}" / "[]" when empty, UTF-8 with standard escapes, no final newline.
// Text that is not valid UTF-8 is written with U+FFFD in its place.
std::string settings_text(const nlohmann::json& settings);

// The settings file as start-up finds it.
struct SettingsFile {
  nlohmann::json value;  // the file's top-level object, or an empty object
  // Why the file exists but cannot be used: unreadable, not JSON, nested
  // deeper than kMaxJsonDepth levels, or not an object. Empty when the file
  // is missing or usable.
  std::string problem;
};

// Reads and parses the file without recursing once per level, so a file of
// any depth neither overflows the stack nor is built in memory.
SettingsFile read_settings(const std::filesystem::path& path);

// read_settings(path).value.
nlohmann::json load_settings(const std::filesystem::path& path);

// An unusable settings file is about to be replaced by a new one: keep it as
// "<name>.bad" beside it, replacing an older one, so that the user's settings
// can still be recovered by hand. Returns the kept file's path; on failure the
// file stays where it is.
Result<std::filesystem::path> keep_bad_settings(const std::filesystem::path& path);

// The settings object under its lock. The lock is held only for a read, a
// change or a copy, never across file work or events.
//
// Thread-safety: every member may be called from any thread. Do not call back
// into the same Settings from inside read()/update().
class Settings {
 public:
  // A value that is not an object starts as an empty object.
  explicit Settings(nlohmann::json initial);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // f(const json&) under the lock; returns what f returns.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  // f(json&) under the lock; f must leave an object. Returns what f returns.
  template <class F>
  decltype(auto) update(F&& f) {
    std::lock_guard lock(mutex_);
    struct Refresh {
      Settings* self;
      ~Refresh() { self->refresh_locked(); }
    } refresh{this};
    return std::forward<F>(f)(value_);
  }

  nlohmann::json copy() const;

  // Whether error reports may be sent: the member send_errors when it is a
  // boolean, else yes. Answered from the state after the last completed
  // change, without the lock, so that a thread that fails while it holds the
  // lock (or waits on it) can still ask.
  bool reports_allowed() const { return reports_allowed_.load(); }

  // Copies the object under the lock and replaces `path` with its text.
  // Writers are serialised from the copy to the rename, so the file always
  // ends with the newest copy taken; the settings lock is not held meanwhile.
  Status write_to(const std::filesystem::path& path);

 private:
  void refresh_locked();

  mutable std::mutex mutex_;
  nlohmann::json value_;
  std::atomic<bool> reports_allowed_{true};
  std::mutex file_mutex_;
};

// The speech language of the settings: En only for the text "en" exactly.
Lang current_lang(const Settings& settings);

}  // namespace auro
