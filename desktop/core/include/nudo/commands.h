// The command bridge's table: named commands with typed arguments, answered with JSON or an error.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nudo {

class Shell;
class Sensing;
struct AppState;

// A command's answer: JSON text on success, or a plain error string.
struct CommandReply {
  bool ok = true;
  std::string text;  // JSON when ok, the error message otherwise

  static CommandReply success(std::string json) { return {true, std::move(json)}; }
  static CommandReply failure(std::string message) { return {false, std::move(message)}; }
};

enum class ArgType { String, AllowList };

struct ArgSpec {
  std::string name;
  ArgType type;
};

class CommandTable {
 public:
  using Handler = std::function<CommandReply(const nlohmann::json& args)>;

  void add(std::string name, std::vector<ArgSpec> args, Handler handler);

  // Checks the arguments before the handler runs: a missing or mistyped one is rejected with
  // a message naming it and the command; an unknown command is rejected as not found.
  CommandReply dispatch(std::string_view name, std::string_view args_json) const;

 private:
  struct Command {
    std::vector<ArgSpec> args;
    Handler handler;
  };
  std::map<std::string, Command, std::less<>> commands_;
};

// The eight commands the pages may call.
void register_core_commands(CommandTable& table, Shell& shell, Sensing& sensing, AppState& state);

}  // namespace nudo
