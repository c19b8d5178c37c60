#include "secret_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace nudo::platform {
namespace {

// What another Secret Service client (libsecret's secret-tool) finds for the account.
std::string seen_by_secret_tool(const std::string& account) {
  const std::string command = "secret-tool lookup account '" + account + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

std::string test_account(std::string_view name) {
  return "test-" + std::string(name) + "-" + std::to_string(getpid());
}

TEST(SecretServiceStore, KeepsOneRecordPerAccountInTheKeyring) {
  const std::string account = test_account("one");
  SecretServiceStore store(account);
  const Status probed = store.probe();
  ASSERT_TRUE(probed.ok()) << probed.message();
  EXPECT_EQ(store.load(), std::nullopt);

  const std::string records[] = {
      R"({"access_token":"eyJ.a.b","refresh_token":"r1","expires_at":1767225600,"email":"ann@example.com"})",
      R"({"email":"zoë@example.com","note":"second write replaces the first ☃"})"};
  for (const std::string& record : records) {
    const Status stored = store.store(record);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(SecretServiceStore(account).load(), record);
    EXPECT_EQ(seen_by_secret_tool(account), record);
  }

  SecretServiceStore other(test_account("other"));
  EXPECT_EQ(other.load(), std::nullopt);
  ASSERT_TRUE(other.store("theirs").ok());
  EXPECT_EQ(store.load(), records[1]);

  for (int round = 0; round < 2; ++round) {
    const Status cleared = store.clear();
    EXPECT_TRUE(cleared.ok()) << cleared.message();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(seen_by_secret_tool(account), "");
  }
  EXPECT_EQ(other.load(), "theirs");
  EXPECT_TRUE(other.clear().ok());
}

TEST(SecretServiceStore, RefusesARecordItCouldOnlyKeepCut) {
  SecretServiceStore store(test_account("nul"));
  EXPECT_FALSE(store.store(std::string_view("abc\0def", 7)).ok());
  EXPECT_EQ(store.load(), std::nullopt);
}

TEST(CredentialStoreFactory, UsesTheKeyringWhenItAnswers) {
  const std::unique_ptr<CredentialStore> store = make_credential_store();
  EXPECT_NE(dynamic_cast<SecretServiceStore*>(store.get()), nullptr);
}

// Without a session bus the keyring cannot answer: the record lives in memory for the run.
// A child process, because the bus connection is made once per process.
TEST(CredentialStoreFactory, FallsBackToMemoryWithoutAService) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nudo-test-bus", 1);
        const std::unique_ptr<CredentialStore> store = make_credential_store();
        const bool in_memory = dynamic_cast<MemoryCredentialStore*>(store.get()) != nullptr;
        const bool round_trip = store->store("record").ok() && store->load() == "record" &&
                                store->clear().ok() && !store->load();
        std::exit(in_memory && round_trip ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nudo::platform
