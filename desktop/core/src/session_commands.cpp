/*
 * Registers three commands that load, store and clear a session record through the credential
 * store. Store and clear reply with JSON null on success or the status message on failure.
 */
#include <nlohmann/json.hpp>

#include "nudo/commands.h"
#include "nudo/credential_store.h"

namespace nudo {

namespace {

CommandReply status_reply(const Status& status) {
  return status.ok() ? CommandReply::success("null") : CommandReply::failure(status.message());
}

}  // namespace

void register_session_commands(CommandTable& table, CredentialStore& store) {
  table.add("load_session", {}, [&store](const nlohmann::json&) {
    const std::optional<std::string> record = store.load();
    // No stored record is answered with null rather than an error; a record is sent back as a JSON
    // string, not parsed.
    if (!record) return CommandReply::success("null");
    // A record damaged outside the app must not stop the page from reading the answer.
    return CommandReply::success(
        nlohmann::json(*record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  table.add("store_session", {{"record", ArgType::String}}, [&store](const nlohmann::json& args) {
    // get_ref reads the argument without copying and throws if it is not a string.
    return status_reply(store.store(args.at("record").get_ref<const std::string&>()));
  });
  table.add("clear_session", {},
            [&store](const nlohmann::json&) { return status_reply(store.clear()); });
}

}  // namespace nudo
