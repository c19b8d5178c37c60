// The service over real loopback HTTP, with a fake language model and a fake auth project.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>

#include "base64.h"
#include "support/backend_fixture.h"
#include "support/loopback_http.h"
#include "support/tokens.h"
#include "support/untrusted_tls_server.h"

namespace nudo::backend {
namespace {

using nlohmann::json;
using namespace testing;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kAppOrigin = "nudo://localhost";
constexpr const char* kJwtSecret = "project-jwt-secret-for-tests-0123456789";
constexpr const char* kServiceKey = "service-role-key-for-tests";
constexpr const char* kUserId = "0b6f1a2e-4c3d-4e5f-8a9b-1c2d3e4f5a6b";
constexpr const char* kAnswer = "1. Click **Reply**.\n2. Write the answer.";

// Builds a chat-completions reply with one choice whose message content is the given text, the
// shape the fake model returns.
std::string completion(const std::string& text) {
  return json{{"choices", json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", text}}},
                                        {"finish_reason", "stop"}}})}}
      .dump();
}

// A /suggest request body: one user message plus the app and field context that the backend is
// expected to pass to the model.
json question(const std::string& text = "How do I reply?") {
  return {{"messages", json::array({{{"role", "user"}, {"content", text}}})},
          {"appName", "thunderbird"},
          {"fieldName", "Subject"},
          {"fieldType", "edit"},
          {"fieldText", "Re: lunch"}};
}

// Both rate limits are zeroed; tests built on these settings send several requests in a row and
// expect every one to succeed.
Settings settings_for(const LoopbackServer& model) {
  Settings settings;
  settings.model_url = parse_url(model.url() + "/v1");
  settings.model_name = "test-model";
  settings.model_api_key = "model-api-key";
  settings.rate_per_address = 0;
  settings.rate_per_user = 0;
  return settings;
}

// The caller's headers come first and the JSON content type and app Origin are appended, so every
// call looks like it comes from the app.
ClientReply post_suggest(unsigned short port, const json& body, Headers headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Origin", kAppOrigin);
  return http_request(port, "POST", "/suggest", headers, body.dump());
}

// Parsing without exceptions gives a discarded value on bad JSON, so this returns "" unless the
// body is an object with a string "error"; tests use a non-empty result as proof of a readable
// message.
std::string error_of(const ClientReply& reply) {
  const json body = json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : std::string();
}

// Every test on this fixture gets a fake model that answers each request with kAnswer and records
// what it received.
class BackendTest : public ::testing::Test {
 protected:
  LoopbackServer model_{[](const ReceivedRequest&) {
    return ScriptedReply{200, completion(kAnswer)};
  }};
};

// The first model call must carry the context in messages[0] and the question in messages[1]; with
// a screenshot, messages[1] content becomes an array whose element 1 is a data URL built from the
// mime and Base64 data.
TEST_F(BackendTest, SuggestForwardsContextToTheModelAndReturnsItsAnswer) {
  RunningBackend backend(settings_for(model_));
  const std::string jpeg = "/9j/4AAQSkZJRgABAQ==";
  auto with_screenshot = question("And now?");
  with_screenshot["screenshot"] = {{"data", jpeg}, {"mime", "image/jpeg"}};

  for (const json& body : {question(), with_screenshot}) {
    const auto reply = post_suggest(backend.port(), body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body), json({{"suggestion", kAnswer}}));
    EXPECT_EQ(reply.header("access-control-allow-origin"), kAppOrigin);
    EXPECT_EQ(reply.header("content-type"), "application/json");
  }

  const auto calls = model_.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/v1/chat/completions");
  EXPECT_EQ(calls[0].header("authorization"), "Bearer model-api-key");
  const json plain = json::parse(calls[0].body);
  EXPECT_EQ(plain["model"], "test-model");
  EXPECT_NE(plain["messages"][0]["content"].get<std::string>().find("thunderbird"),
            std::string::npos);
  EXPECT_EQ(plain["messages"][1]["content"], "How do I reply?");
  const json with_image = json::parse(calls[1].body);
  EXPECT_EQ(with_image["messages"][1]["content"][1]["image_url"]["url"],
            "data:image/jpeg;base64," + jpeg);
}

TEST_F(BackendTest, ReachesAModelNamedByHostName) {
  auto settings = settings_for(model_);
  settings.model_url = parse_url("http://localhost:" + std::to_string(model_.port()) + "/v1");
  RunningBackend backend(settings);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(post_suggest(backend.port(), question()).status, 200);
  EXPECT_EQ(model_.requests().size(), 2u);
}

TEST_F(BackendTest, AcceptsAScreenshotOfAWideWindow) {
  RunningBackend backend(settings_for(model_));
  // About what a noisy 1400x1800 JPEG takes as Base64.
  std::string jpeg = "\xff\xd8\xff\xe0";
  // 3 MiB is 3145728 bytes, so the encoding is exactly 4194304 characters with no padding; the
  // test checks the data URL grows by nothing but its prefix.
  jpeg.resize(3 * 1024 * 1024, 'x');
  const std::string encoded = [&] {
    std::string url = encode_base64url(jpeg);
    // Turns the URL-safe alphabet into standard Base64 by mapping '-' to '+' and '_' to '/'.
    for (auto& c : url) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return url;  // 3 MiB is a multiple of 3 bytes: no padding needed
  }();
  auto body = question();
  body["screenshot"] = {{"data", encoded}, {"mime", "image/jpeg"}};
  ASSERT_EQ(post_suggest(backend.port(), body).status, 200);
  const json sent = json::parse(model_.requests().at(0).body);
  EXPECT_EQ(sent["messages"][1]["content"][1]["image_url"]["url"].get<std::string>().size(),
            encoded.size() + std::string("data:image/jpeg;base64,").size());
}

TEST_F(BackendTest, RefusesBadRequestsWithAReadableError) {
  auto settings = settings_for(model_);
  // The body cap is 64 KiB, so the 8 MiB body of spaces must get 413.
  settings.max_body_bytes = 64 * 1024;
  RunningBackend backend(settings);
  const Headers json_origin{{"Content-Type", "application/json"}, {"Origin", kAppOrigin}};
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"bad JSON", "POST", "/suggest", "{\"messages\":", 400},
      {"no messages", "POST", "/suggest", "{}", 400},
      {"too large", "POST", "/suggest", std::string(8 * 1024 * 1024, ' '), 413},
      {"wrong method", "GET", "/suggest", "", 405},
      {"unknown path", "POST", "/suggestions", question().dump(), 404},
  };
  // Each refusal must still carry the app's CORS header and a JSON error, and none of them may
  // reach the model.
  for (const auto& c : cases) {
    const auto reply = http_request(backend.port(), c.method, c.target, json_origin, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_FALSE(error_of(reply).empty()) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.header("access-control-allow-origin"), kAppOrigin) << c.name;
  }
  EXPECT_TRUE(model_.requests().empty());
}

TEST_F(BackendTest, WithoutAModelSuggestAnswers503) {
  // Default settings name no model_url.
  Settings settings;
  RunningBackend backend(settings);
  const auto reply = post_suggest(backend.port(), question());
  EXPECT_EQ(reply.status, 503);
  EXPECT_NE(error_of(reply).find("no language model"), std::string::npos);
}

// Each case runs its own backend with a 300 ms model timeout, well under the slow server's 3000 ms
// delay, so only that case must report "took too long" while the rest report a failed answer.
TEST(ModelFailure, EveryUpstreamFailureBecomesA502Promptly) {
  RefusingPort refusing;
  LoopbackServer slow([](const ReceivedRequest&) {
    return ScriptedReply{200, completion("late"), std::chrono::milliseconds(3000)};
  });
  LoopbackServer erroring([](const ReceivedRequest&) {
    return ScriptedReply{500, "<html>oops</html>"};
  });
  LoopbackServer hanging_up([](const ReceivedRequest&) {
    ScriptedReply reply;
    reply.hang_up = true;
    return reply;
  });
  LoopbackServer babbling([](const ReceivedRequest&) {
    return ScriptedReply{200, "{\"choices\":[]}"};
  });
  struct Case {
    const char* name;
    std::string url;
    const char* message_part;
  };
  const Case cases[] = {
      {"down", "http://127.0.0.1:" + std::to_string(refusing.port()), "couldn't answer"},
      {"slow", slow.url(), "took too long"},
      {"erroring", erroring.url(), "couldn't answer"},
      {"hanging up", hanging_up.url(), "couldn't answer"},
      {"no answer text", babbling.url(), "couldn't answer"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.model_url = parse_url(c.url);
    settings.model_name = "m";
    settings.model_timeout = std::chrono::milliseconds(300);
    RunningBackend backend(settings);
    const auto reply = post_suggest(backend.port(), question());
    EXPECT_EQ(reply.status, 502) << c.name;
    EXPECT_NE(error_of(reply).find(c.message_part), std::string::npos)
        << c.name << ": " << reply.body;
  }
}

TEST_F(BackendTest, SpeaksHttp11ToClientsThatWaitOrKeepTheConnection) {
  // Held in an optional so the backend can be stopped mid-test while the raw connection stays
  // open.
  std::optional<RunningBackend> backend(std::in_place, settings_for(model_));
  RawConnection connection(backend->port());
  const std::string body = question().dump();
  // With "Expect: 100-continue" and the body held back, the server must send the interim 100 reply
  // before any body bytes arrive.
  connection.send(
      "POST /suggest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(connection.read_until("\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
  connection.send(body);
  // Reading up to "\"}" stops at the end of the JSON reply, leaving the connection open and idle.
  const std::string reply = connection.read_until("\"}");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\"suggestion\""), std::string::npos) << reply;

  // The connection is now idle and kept alive: stopping closes it instead of waiting for it.
  backend.reset();
  // An empty result means the server closed the socket rather than waiting for another request.
  EXPECT_EQ(connection.read_until("never sent"), "");
}

TEST(ModelOverTls, RefusesAServerWhoseCertificateIsNotTrusted) {
  UntrustedTlsServer impostor;
  Settings settings;
  settings.model_url = parse_url("https://127.0.0.1:" + std::to_string(impostor.port()) + "/v1");
  settings.model_name = "m";
  // The API key is named so a leak would show; data_received staying false proves the request was
  // never written to the unverified peer.
  settings.model_api_key = "must-not-leak";
  RunningBackend backend(settings);
  const auto reply = post_suggest(backend.port(), question());
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(impostor.handshake_attempted());
  EXPECT_FALSE(impostor.data_received()) << "the request went to an unverified server";
}

class SignInTest : public BackendTest {
 protected:
  Settings signed_settings() {
    auto settings = settings_for(model_);
    settings.jwt_secret = kJwtSecret;
    return settings;
  }
};

TEST_F(SignInTest, OnlyValidAccessTokensReachTheModel) {
  RunningBackend backend(signed_settings());
  // Copies the default claims for kUserId and applies one change, so each case differs from a
  // valid token in one field.
  const auto claims_with = [](auto change) {
    auto claims = access_claims(kUserId);
    change(claims);
    return claims;
  };
  struct Case {
    const char* name;
    std::string authorization;
    int status;
    const char* message_part;
  };
  const Case cases[] = {
      {"valid", "Bearer " + sign_hs256(access_claims(kUserId), kJwtSecret), 200, ""},
      {"absent", "", 401, "Sign in to continue."},
      {"not bearer", "Basic dXNlcjpwYXNz", 401, "Sign in to continue."},
      {"expired",
       "Bearer " + sign_hs256(claims_with([](json& c) { c["exp"] = unix_now() - 5; }), kJwtSecret),
       401, "expired"},
      {"wrong signature", "Bearer " + sign_hs256(access_claims(kUserId), "not-the-project-secret"),
       401, "could not be checked"},
      {"wrong audience",
       "Bearer " + sign_hs256(claims_with([](json& c) { c["aud"] = "anon"; }), kJwtSecret), 401,
       "could not be checked"},
  };
  for (const auto& c : cases) {
    Headers headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    const auto reply = post_suggest(backend.port(), question(), headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_NE(error_of(reply).find(c.message_part), std::string::npos) << c.name;
    }
  }
  // Of all the cases, only "valid" may reach the model.
  EXPECT_EQ(model_.requests().size(), 1u);
}

TEST_F(SignInTest, TokensSignedWithThePublishedKeysAreFetchedOnceAndAccepted) {
  // The two keys differ only in key id, and the fake auth project publishes just project_key.
  const SigningKey project_key(SigningKey::Kind::kP256, "key-2026");
  const SigningKey other_key(SigningKey::Kind::kP256, "key-unknown");
  LoopbackServer auth([&](const ReceivedRequest& request) {
    if (request.target != "/auth/v1/.well-known/jwks.json") return ScriptedReply{404, "{}"};
    return ScriptedReply{200, json{{"keys", json::array({project_key.jwk()})}}.dump()};
  });
  auto settings = settings_for(model_);
  settings.auth_url = parse_url(auth.url());
  RunningBackend backend(settings);

  const Headers good{{"Authorization", "Bearer " + project_key.sign(access_claims(kUserId))}};
  EXPECT_EQ(post_suggest(backend.port(), question(), good).status, 200);
  EXPECT_EQ(post_suggest(backend.port(), question(), good).status, 200);
  const Headers unknown{{"Authorization", "Bearer " + other_key.sign(access_claims(kUserId))}};
  // Two tokens signed with an unpublished key are refused, yet the request count below shows the
  // keys are not fetched again for them.
  EXPECT_EQ(post_suggest(backend.port(), question(), unknown).status, 401);
  EXPECT_EQ(post_suggest(backend.port(), question(), unknown).status, 401);
  EXPECT_EQ(auth.requests().size(), 1u) << "keys are fetched once, then not again right away";
}

TEST_F(BackendTest, CorsAllowsTheAppOriginOnly) {
  RunningBackend backend(settings_for(model_));
  for (const char* path : {"/suggest", "/account"}) {
    const auto allowed =
        http_request(backend.port(), "OPTIONS", path,
                     {{"Origin", kAppOrigin},
                      {"Access-Control-Request-Method", "POST"},
                      {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(allowed.status, 204) << path;
    EXPECT_EQ(allowed.header("access-control-allow-origin"), kAppOrigin) << path;
    const std::string headers = allowed.header("access-control-allow-headers");
    EXPECT_NE(headers.find("Authorization"), std::string::npos) << path;
    EXPECT_NE(headers.find("Content-Type"), std::string::npos) << path;
    // /suggest must allow POST and /account DELETE.
    EXPECT_NE(allowed.header("access-control-allow-methods")
                  .find(path == std::string("/suggest") ? "POST" : "DELETE"),
              std::string::npos);

    // A preflight from any other origin gets no CORS headers at all.
    const auto foreign = http_request(
        backend.port(), "OPTIONS", path,
        {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(foreign.header("access-control-allow-origin"), "") << path;
    EXPECT_EQ(foreign.header("access-control-allow-headers"), "") << path;
  }
  // A foreign page's simple request is refused before it reaches the model.
  const auto foreign_post = http_request(backend.port(), "POST", "/suggest",
                                         {{"Origin", "https://evil.example"}}, question().dump());
  EXPECT_EQ(foreign_post.status, 403);
  EXPECT_EQ(foreign_post.header("access-control-allow-origin"), "");
  EXPECT_TRUE(model_.requests().empty());
  // Clients that are not browsers send no origin.
  EXPECT_EQ(http_request(backend.port(), "POST", "/suggest", {}, question().dump()).status, 200);
}

class AccountTest : public SignInTest {
 protected:
  // Atomic because the fake auth server's thread reads it while the test body changes it.
  std::atomic<int> admin_status_{200};
  LoopbackServer auth_{[this](const ReceivedRequest&) {
    // The fake admin interface answers "{}" while the status is 200, and a JSON error body
    // otherwise.
    return ScriptedReply{admin_status_, admin_status_ == 200 ? "{}" : "{\"msg\":\"failed\"}"};
  }};

  Settings account_settings() {
    auto settings = signed_settings();
    settings.auth_url = parse_url(auth_.url());
    settings.service_key = kServiceKey;
    return settings;
  }

  ClientReply remove(unsigned short port, const std::string& token) {
    return http_request(port, "DELETE", "/account",
                        {{"Authorization", "Bearer " + token}, {"Origin", kAppOrigin}});
  }
};

TEST_F(AccountTest, RemovesTheSignedInUserThroughTheAdminInterface) {
  RunningBackend backend(account_settings());
  const auto reply = remove(backend.port(), sign_hs256(access_claims(kUserId), kJwtSecret));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), json::object());
  EXPECT_EQ(reply.header("access-control-allow-origin"), kAppOrigin);
  const auto calls = auth_.requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "DELETE");
  // The user is removed by id through the admin path, with the service key sent both as apikey and
  // as a bearer token.
  EXPECT_EQ(calls[0].target, std::string("/auth/v1/admin/users/") + kUserId);
  EXPECT_EQ(calls[0].header("apikey"), kServiceKey);
  EXPECT_EQ(calls[0].header("authorization"), std::string("Bearer ") + kServiceKey);
}

TEST_F(AccountTest, FailuresAreReportedAndNothingIsRemovedWithoutAValidToken) {
  RunningBackend backend(account_settings());
  // An upstream 500 from the admin interface must become a 502 with an error message.
  admin_status_ = 500;
  const auto refused = remove(backend.port(), sign_hs256(access_claims(kUserId), kJwtSecret));
  EXPECT_EQ(refused.status, 502);
  EXPECT_FALSE(error_of(refused).empty());

  const auto forged = remove(backend.port(), sign_hs256(access_claims(kUserId), "guess"));
  EXPECT_EQ(forged.status, 401);
  // A subject that looks like a path must be refused with 401 before any admin call, keeping the
  // admin request count at 1.
  const auto odd_subject =
      remove(backend.port(), sign_hs256(access_claims("../../settings"), kJwtSecret));
  EXPECT_EQ(odd_subject.status, 401);
  EXPECT_EQ(auth_.requests().size(), 1u);

  auto no_key = account_settings();
  no_key.service_key.clear();
  RunningBackend without_key(no_key);
  // With no service key the account route answers 503.
  EXPECT_EQ(remove(without_key.port(), sign_hs256(access_claims(kUserId), kJwtSecret)).status, 503);
}

TEST_F(SignInTest, RateLimitsPerAddressAndPerUser) {
  auto settings = signed_settings();
  settings.rate_per_user = 2;
  settings.rate_per_address = 3;
  RunningBackend backend(settings);
  // Two users from the same loopback address.
  const Headers ann{{"Authorization", "Bearer " + sign_hs256(access_claims("aaaa-1"), kJwtSecret)}};
  const Headers bob{{"Authorization", "Bearer " + sign_hs256(access_claims("bbbb-2"), kJwtSecret)}};
  EXPECT_EQ(post_suggest(backend.port(), question(), ann).status, 200);
  EXPECT_EQ(post_suggest(backend.port(), question(), ann).status, 200);
  // ann's third request breaks the per-user limit of 2.
  const auto limited = post_suggest(backend.port(), question(), ann);
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(error_of(limited).empty());
  EXPECT_GE(std::stoi(limited.header("retry-after")), 1);
  // bob has not sent anything yet, but ann's three requests, the refused one included, have used
  // the address's limit of 3.
  EXPECT_EQ(post_suggest(backend.port(), question(), bob).status, 429)
      << "the address has used its 3 requests";
  // Only ann's first two requests reached the model.
  EXPECT_EQ(model_.requests().size(), 2u);
}

}  // namespace
}  // namespace nudo::backend
