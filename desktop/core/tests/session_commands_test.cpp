/*
 * Exercises the session commands by dispatching them through a CommandTable with JSON argument
 * text, then checking each reply's ok flag and text. The fixture wires the commands to an
 * in-memory store. A separate test wires them to a store whose writes fail, to see that its
 * message reaches the reply. Records are opaque strings: whatever is stored comes back as a JSON
 * string, and an absent record reads as null.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nudo/commands.h"
#include "nudo/credential_store.h"

namespace nudo {
namespace {

using nlohmann::json;

// A store whose writes fail, as a locked or broken keyring does.
class BrokenStore final : public CredentialStore {
 public:
  // Nothing is ever loaded, so load_session on this store must answer null.
  std::optional<std::string> load() override { return std::nullopt; }
  Status store(std::string_view) override { return Status::failure("the keyring is locked"); }
  Status clear() override { return Status::failure("the keyring is locked"); }
};

class SessionCommandsTest : public ::testing::Test {
 protected:
  SessionCommandsTest() { register_session_commands(table_, store_); }

  // Arguments are serialized to JSON text before dispatch; with no arguments an empty object is
  // sent.
  CommandReply call(std::string_view name, json args = json::object()) {
    return table_.dispatch(name, args.dump());
  }

  MemoryCredentialStore store_;
  // Declared after store_, so it is destroyed first, while the store it was registered with still
  // exists.
  CommandTable table_;
};

TEST_F(SessionCommandsTest, StoredRecordIsLoadedBackVerbatimAndCleared) {
  EXPECT_EQ(call("load_session").text, "null");
  // Invalid JSON, escaped quotes, backslashes and control characters, and the empty string must
  // all come back unchanged, since the record is kept as opaque text.
  const std::vector<std::string> records = {
      R"({"access_token":"a.b.c","refresh_token":"r","expires_at":1767225600,"email":"ann@example.com"})",
      "{broken", "quote \" backslash \\ newline \n tab \t snowman \u2603", ""};
  for (const std::string& record : records) {
    ASSERT_TRUE(call("store_session", {{"record", record}}).ok);
    const CommandReply loaded = call("load_session");
    ASSERT_TRUE(loaded.ok);
    // The reply is the record encoded as a JSON string, not the record parsed, so even the
    // object-like first record compares equal to json(record).
    EXPECT_EQ(json::parse(loaded.text), json(record));
  }
  // Two rounds: clearing an already empty store must still succeed and answer null.
  for (int round = 0; round < 2; ++round) {
    const CommandReply cleared = call("clear_session");
    EXPECT_TRUE(cleared.ok);
    EXPECT_EQ(cleared.text, "null");
    EXPECT_EQ(call("load_session").text, "null");
  }
}

TEST_F(SessionCommandsTest, RecordThatIsNotAStringNeverReachesTheStore) {
  ASSERT_TRUE(call("store_session", {{"record", "kept"}}).ok);
  // A missing record, null, a number and an object are all refused, and each reply names the
  // record argument.
  for (const json& args : {json::object(), json{{"record", nullptr}}, json{{"record", 42}},
                           json{{"record", json::object({{"access_token", "x"}})}}}) {
    const CommandReply reply = call("store_session", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_NE(reply.text.find("record"), std::string::npos) << reply.text;
  }
  // The refused calls left the earlier record in place.
  EXPECT_EQ(call("load_session").text, R"("kept")");
}

TEST_F(SessionCommandsTest, DamagedRecordStillLoadsAsJson) {
  // Bytes that are not valid UTF-8 go straight into the store, without passing through
  // store_session.
  ASSERT_TRUE(store_.store("tok\xff\xfe").ok());
  const CommandReply loaded = call("load_session");
  ASSERT_TRUE(loaded.ok);
  // The reply must still parse, and as a JSON string, whatever happens to the bad bytes.
  EXPECT_TRUE(json::parse(loaded.text).is_string());
}

TEST(SessionCommands, StoreFailuresReachThePage) {
  BrokenStore store;
  CommandTable table;
  register_session_commands(table, store);
  for (std::string_view command : {"store_session", "clear_session"}) {
    // Both commands are sent the same argument text.
    const CommandReply reply = table.dispatch(command, R"({"record":"x"})");
    EXPECT_FALSE(reply.ok) << command;
    // The store's failure message is passed through unchanged as the reply text.
    EXPECT_EQ(reply.text, "the keyring is locked");
  }
  EXPECT_EQ(table.dispatch("load_session", "{}").text, "null");
}

}  // namespace
}  // namespace nudo
