// The nudo-backend executable: start-up, its request log and stopping on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/backend_process.h"
#include "support/loopback_http.h"
#include "support/tokens.h"

namespace nudo::backend {
namespace {

using nlohmann::json;
using namespace testing;

// Wraps text in the smallest chat completion reply that suggestion_from_completion reads as a
// suggestion.
std::string completion(const std::string& text) {
  return json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", text}}}}})}}
      .dump();
}

// Two requests go through the real executable, one with a valid token and one with a malformed
// one; the log must then hold a line for each with status and time, and none of the secrets,
// tokens, question text or query string.
TEST(BackendProcess, LogsOneLinePerRequestWithoutSecretsOrBodies) {
  LoopbackServer model([](const ReceivedRequest&) {
    return ScriptedReply{200, completion("Click **Send**.")};
  });
  const std::string jwt_secret = "jwt-secret-value-123";
  // Port 0 lets the system choose; the chosen port is read from the log line below.
  BackendProcess backend(NUDO_BACKEND_EXECUTABLE, {"--port", "0", "--model", "m"},
                         {"NUDO_MODEL_URL=" + model.url(), "NUDO_MODEL_API_KEY=sk-model-secret",
                          "NUDO_JWT_SECRET=" + jwt_secret});
  // Group 1 of the pattern is the port number; an empty result means the line never appeared
  // before the timeout or exit.
  const std::string port = backend.wait_for(R"(listening on 127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.log();

  const json body{{"messages", json::array({{{"role", "user"}, {"content", "private question"}}})}};
  const std::string good_token = sign_hs256(access_claims(), jwt_secret);
  // The second token has three segments but undecodable parts, and its log line must give the
  // reason as "token malformed".
  for (const std::string& token : {good_token, std::string("not.a.valid-token-value")}) {
    http_request(static_cast<unsigned short>(std::stoi(port)), "POST", "/suggest?session=abc",
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                 body.dump());
  }
  // Only the request with the valid token reaches the model.
  ASSERT_EQ(model.requests().size(), 1u);
  // The backend sends the model API key as a bearer token, yet the log must still not contain it.
  EXPECT_EQ(model.requests()[0].header("authorization"), "Bearer sk-model-secret");

  // SIGTERM must lead to exit status 0, after which the whole log has been read.
  backend.signal(SIGTERM);
  EXPECT_EQ(backend.wait_exit(), 0) << backend.log();
  EXPECT_TRUE(std::regex_search(backend.log(), std::regex(R"(POST /suggest 200 [0-9.]+ms\n)")))
      << backend.log();
  EXPECT_TRUE(std::regex_search(backend.log(),
                                std::regex(R"(POST /suggest 401 [0-9.]+ms \(token malformed\)\n)")))
      << backend.log();
  // "valid-token-value" is the tail of the bad token, so no part of a token may be logged.
  for (const std::string& secret :
       {std::string("sk-model-secret"), jwt_secret, good_token, std::string("valid-token-value"),
        std::string("private question"), std::string("session=abc")}) {
    EXPECT_EQ(backend.log().find(secret), std::string::npos) << secret;
  }
}

// The model waits a second before replying; SIGTERM arrives while the backend waits on it, and the
// request must still complete with the suggestion before the process exits with 0.
TEST(BackendProcess, SigtermLetsAWaitingSuggestionFinish) {
  LoopbackServer model([](const ReceivedRequest&) {
    return ScriptedReply{200, completion("Click **Send**."), std::chrono::milliseconds(1000)};
  });
  BackendProcess backend(NUDO_BACKEND_EXECUTABLE,
                         {"--port", "0", "--model-url", model.url(), "--model", "m"}, {});
  const std::string port = backend.wait_for(R"(listening on 127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.log();
  const json body{{"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}};
  auto pending = std::async(std::launch::async, [&] {
    return http_request(static_cast<unsigned short>(std::stoi(port)), "POST", "/suggest",
                        {{"Content-Type", "application/json"}}, body.dump());
  });
  while (model.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Sent only after the model has received the request, so the suggestion is truly in flight.
  backend.signal(SIGTERM);
  const auto reply = pending.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["suggestion"], "Click **Send**.");
  EXPECT_EQ(backend.wait_exit(), 0) << backend.log();
  EXPECT_NE(backend.log().find("POST /suggest 200"), std::string::npos) << backend.log();
}

// Each bad start must exit non-zero and name its reason in the log: a port already in use, a
// listen address that is not an IP address, and a model URL without a model.
TEST(BackendProcess, StartupFailuresExitNonZeroWithAReason) {
  LoopbackServer occupying([](const ReceivedRequest&) { return ScriptedReply{}; });
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--port", std::to_string(occupying.port())}, "cannot listen"},
      {{"--listen", "localhost-ish"}, "not an IP address"},
      {{"--model-url", "http://127.0.0.1:1/v1"}, "--model-url needs --model"},
  };
  for (const auto& c : cases) {
    // No environment entries are added for these cases.
    BackendProcess backend(NUDO_BACKEND_EXECUTABLE, c.args, {});
    EXPECT_NE(backend.wait_exit(), 0) << c.reason;
    EXPECT_NE(backend.log().find(c.reason), std::string::npos) << backend.log();
  }
}

}  // namespace
}  // namespace nudo::backend
