/*
 * Reads settings.json into a JSON object, giving the reason when an existing file cannot be used,
 * and keeps the in-memory Settings together with a copy of the send_errors choice that can be read
 * without the lock. Each update refreshes that copy as it leaves the lock; write_to orders writers
 * with a separate file lock.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/json_depth.h"
#include "util/os_error.h"

namespace auro {

std::string settings_text(const nlohmann::json& settings) {
  return settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

SettingsFile read_settings(const std::filesystem::path& path) {
  SettingsFile file{nlohmann::json::object(), {}};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a normal first start: an empty object and no problem.
    if (errno != ENOENT) file.problem = "cannot be read: " + os_error_text(errno);
    return file;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.problem = "cannot be read: " + os_error_text(errno);
      ::close(fd);
      return file;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // The parser itself keeps its levels on the heap; the callback drops every
  // level past the bound before it is built, and the whole file with it.
  bool too_deep = false;
  const auto bound = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // Depth counts the enclosing levels when an object or array opens; returning false drops that
    // value, and too_deep then rejects the whole file even though parsing finished.
    if (opens && static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value rather than throwing.
  auto value = nlohmann::json::parse(text, bound, false);
  if (value.is_discarded()) {
    file.problem = "is not valid JSON";
  } else if (too_deep) {
    file.problem = "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  } else if (!value.is_object()) {
    file.problem = std::string("holds ") + value.type_name() + ", not an object";
  } else {
    file.value = std::move(value);
  }
  return file;
}

nlohmann::json load_settings(const std::filesystem::path& path) { return read_settings(path).value; }

Result<std::filesystem::path> keep_bad_settings(const std::filesystem::path& path) {
  std::filesystem::path kept = path;
  kept += ".bad";
  if (::rename(path.c_str(), kept.c_str()) != 0) return fail(os_error_text(errno));
  return kept;
}

Settings::Settings(nlohmann::json initial)
    : value_(initial.is_object() ? std::move(initial) : nlohmann::json::object()) {
  // No other thread can see the object yet, so the flag is set without the lock.
  refresh_locked();
}

nlohmann::json Settings::copy() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void Settings::refresh_locked() {
  bool allowed = true;
  if (value_.is_object()) {
    auto it = value_.find(keys::kSendErrors);
    // A send_errors that is not a boolean, such as the string "false", leaves reports allowed.
    if (it != value_.end() && it->is_boolean()) allowed = it->get<bool>();
  }
  reports_allowed_.store(allowed);
}

Status Settings::write_to(const std::filesystem::path& path) {
  std::lock_guard file_lock(file_mutex_);
  // copy() takes and releases the settings lock, while file_mutex_ stays held through
  // replace_file, so an earlier copy can never land on disk after a later one.
  std::string text = settings_text(copy());
  return replace_file(path, text);
}

Lang current_lang(const Settings& settings) {
  return settings.read([](const nlohmann::json& s) {
    auto it = s.find(keys::kLang);
    return (it != s.end() && it->is_string() && it->get_ref<const std::string&>() == "en")
               ? Lang::En
               : Lang::Ru;
  });
}

}  // namespace auro
