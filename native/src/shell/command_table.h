// The IPC command table: named commands with JSON arguments, answering one
// JSON value or an error text. Built before the event loop starts and read
// only afterwards, so lookups need no lock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace auro::shell {

// One call from a page.
struct Invocation {
  std::string command;     // full name, compared exactly
  nlohmann::json args;     // always an object
  std::string window;      // label of the calling window
};

// Sync commands run on the main thread, one at a time, in arrival order. Task
// commands run on a worker thread of their own; their answer still reaches the
// page through the main thread.
enum class CommandMode { Sync, Task };

// Returns the answer (null for "no result") or the error text for the page.
// Answers are ordered JSON so records keep their declared member order.
using CommandHandler = std::function<Result<nlohmann::ordered_json>(const Invocation&)>;

class CommandTable {
 public:
  struct Entry {
    CommandMode mode = CommandMode::Sync;
    CommandHandler handler;
  };

  // A second add of the same name replaces the first.
  void add(std::string name, CommandMode mode, CommandHandler handler);
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The framework's texts for calls that never reach a body.
std::string unknown_command(std::string_view command);  // "command <name> not found"
// "invalid args `<key>` for command `<command>`: <reason>"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Argument readers (kinds of the command table). A missing key and a value of
// another JSON type fail with argument_error.
Result<bool> arg_bool(const Invocation& call, std::string_view key);
Result<std::string> arg_text(const Invocation& call, std::string_view key);
// A string, or absent when the key is missing or null.
Result<std::optional<std::string>> arg_optional_text(const Invocation& call, std::string_view key);
// Any JSON value, null included; only a missing key fails.
Result<nlohmann::json> arg_value(const Invocation& call, std::string_view key);

}  // namespace auro::shell
