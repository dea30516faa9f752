/*
 * Stores command handlers by exact name and reads typed arguments out of an invocation's JSON
 * object. A missing key or a wrong type becomes the page-facing argument_error text.
 */
#include "shell/command_table.h"

namespace auro::shell {
namespace {

const nlohmann::json* member(const Invocation& call, std::string_view key) {
  // Arguments that are not an object behave as if every key were missing.
  if (!call.args.is_object()) return nullptr;
  const auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

std::string missing(const Invocation& call, std::string_view key) {
  return argument_error(call.command, key, "command " + call.command + " missing required key " +
                                               std::string(key));
}

std::string wrong_type(const Invocation& call, std::string_view key, const nlohmann::json& v,
                       std::string_view expected) {
  // type_name() gives JSON's type word, so a number where text was expected reads "invalid args
  // `x` for command `c`: invalid type: number, expected a string".
  return argument_error(call.command, key,
                        "invalid type: " + std::string(v.type_name()) + ", expected " +
                            std::string(expected));
}

}  // namespace

void CommandTable::add(std::string name, CommandMode mode, CommandHandler handler) {
  // operator[] overwrites an existing entry of the same name.
  entries_[std::move(name)] = Entry{mode, std::move(handler)};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  // The transparent comparator lets a string_view be looked up without building a std::string.
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string unknown_command(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<bool> arg_bool(const Invocation& call, std::string_view key) {
  const nlohmann::json* v = member(call, key);
  // The missing-key reason repeats the command, for example "invalid args `x` for command `c`:
  // command c missing required key x".
  if (!v) return fail(missing(call, key));
  if (!v->is_boolean()) return fail(wrong_type(call, key, *v, "a boolean"));
  return v->get<bool>();
}

Result<std::string> arg_text(const Invocation& call, std::string_view key) {
  const nlohmann::json* v = member(call, key);
  if (!v) return fail(missing(call, key));
  if (!v->is_string()) return fail(wrong_type(call, key, *v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_text(const Invocation& call, std::string_view key) {
  const nlohmann::json* v = member(call, key);
  // A missing key and null both give an empty optional; only a present non-string value, such as 5
  // or false, fails.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(wrong_type(call, key, *v, "a string or null"));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<nlohmann::json> arg_value(const Invocation& call, std::string_view key) {
  const nlohmann::json* v = member(call, key);
  if (!v) return fail(missing(call, key));
  return *v;
}

}  // namespace auro::shell
