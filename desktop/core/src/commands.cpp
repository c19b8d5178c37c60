/*
 * Holds the named commands the pages can call and checks their arguments before any handler runs.
 * dispatch looks up the name, parses the argument text as JSON, then validates each declared
 * argument in order, so handlers can assume their arguments are present and well typed. The
 * registered handlers read and write the allow-list file in the shell's configuration directory,
 * query Sensing for elements, flip the paused flag, and take or clear the pending screenshot in
 * AppState. Every reply is JSON text or an error message.
 */
#include "nudo/commands.h"

#include <utility>

#include "nudo/allowlist.h"
#include "nudo/app_state.h"
#include "nudo/records.h"
#include "nudo/sensing.h"
#include "nudo/shell.h"

namespace nudo {

namespace {

using nlohmann::json;

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// The allow-list check parses the value in full, so a handler that parses it again after dispatch
// is sure to get a list.
bool has_type(const json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::AllowList:
      return allowlist_from_value(value).has_value();
  }
  return false;
}

std::string_view type_word(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::AllowList:
      return "an allow-list ({\"processes\": [strings]})";
  }
  return "a value";
}

// The first argument that is missing or of the wrong type, described for the page's developer.
std::optional<std::string> argument_error(std::string_view command,
                                          const std::vector<ArgSpec>& specs, const json& args) {
  for (const ArgSpec& expected : specs) {
    // find is only valid on objects; for any other JSON value the iterator is set to end so the
    // check below reports the argument as missing.
    const auto it = args.is_object() ? args.find(expected.name) : args.end();
    // Arguments given as a non-object, such as an array, are reported as a missing first argument.
    // A command with no declared arguments accepts any valid JSON value.
    if (!args.is_object() || it == args.end()) {
      return "invalid arguments for command " + ticked(command) + ": missing required argument " +
             ticked(expected.name);
    }
    if (!has_type(*it, expected.type)) {
      return "invalid arguments for command " + ticked(command) + ": argument " +
             ticked(expected.name) + " must be " + std::string(type_word(expected.type));
    }
  }
  return std::nullopt;
}

// A successful Status answers the JSON literal null.
CommandReply status_reply(const Status& status) {
  return status.ok() ? CommandReply::success("null") : CommandReply::failure(status.message());
}

std::filesystem::path allowlist_file(Shell& shell) { return allowlist_path(shell.config_dir()); }

}  // namespace

void CommandTable::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
  // Adding a name that already exists replaces its arguments and handler.
  commands_[std::move(name)] = Command{std::move(args), std::move(handler)};
}

CommandReply CommandTable::dispatch(std::string_view name, std::string_view args_json) const {
  const auto command = commands_.find(name);
  if (command == commands_.end()) {
    return CommandReply::failure("command " + ticked(name) + " not found");
  }
  // Empty argument text means no arguments. Passing allow_exceptions as false makes bad JSON yield
  // a discarded value instead of throwing.
  json args = json::parse(args_json.empty() ? std::string_view("{}") : args_json, nullptr, false);
  if (args.is_discarded()) {
    return CommandReply::failure("invalid arguments for command " + ticked(name) +
                                 ": not valid JSON");
  }
  if (auto error = argument_error(name, command->second.args, args)) {
    return CommandReply::failure(std::move(*error));
  }
  return command->second.handler(args);
}

void register_core_commands(CommandTable& table, Shell& shell, Sensing& sensing, AppState& state) {
  table.add("toggle_pause", {}, [&state](const json&) {
    // flip answers the value just stored, so "true" means the tracker is now paused.
    return CommandReply::success(flip(*state.paused) ? "true" : "false");
  });
  table.add("get_allowlist", {}, [&shell](const json&) {
    return CommandReply::success(to_json(AllowList{load_allowlist(allowlist_file(shell))}));
  });
  table.add("set_allowlist", {{"list", ArgType::AllowList}}, [&shell](const json& args) {
    // dispatch has already checked that this argument parses, so list holds a value here.
    const auto list = allowlist_from_value(args.at("list"));
    return status_reply(save_allowlist(list->processes, allowlist_file(shell)));
  });
  table.add("allow_process", {{"name", ArgType::String}}, [&shell](const json& args) {
    return status_reply(allow_process(args.at("name").get<std::string>(), allowlist_file(shell)));
  });
  table.add("focused_field", {}, [&sensing](const json&) {
    return CommandReply::success(to_json(sensing.focused_element_info()));
  });
  table.add("element_at_cursor", {}, [&sensing](const json&) {
    // When the pointer position cannot be read, the element at (0, 0) is reported.
    const Position point = sensing.cursor_position().value_or(Position{});
    return CommandReply::success(to_json(sensing.element_info_at(point.x, point.y)));
  });
  table.add("take_screenshot", {}, [&state](const json&) {
    // take empties the slot, so a second call answers null until ask_action stores a new
    // screenshot.
    const auto screenshot = state.screenshot.take();
    // Dumped through JSON so the Base64 text arrives as a quoted JSON string.
    return CommandReply::success(screenshot ? json(*screenshot).dump() : "null");
  });
  table.add("clear_screenshot", {}, [&state](const json&) {
    state.screenshot.clear();
    return CommandReply::success("null");
  });
}

}  // namespace nudo
