// The service's pieces on their own: request checks, prompt, tokens, limits, settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "prompt.h"
#include "rate_limiter.h"
#include "settings.h"
#include "suggest_request.h"
#include "support/tokens.h"
#include "token_verifier.h"
#include "url.h"

namespace nudo::backend {
namespace {

using nlohmann::json;
using testing::access_claims;
using testing::sign_hs256;
using testing::SigningKey;
using testing::unix_now;

// Also serves as the expected value of request.screenshot->base64_jpeg below, so the parser has to
// keep the screenshot as the base64 text it received rather than as decoded bytes.
constexpr const char* kJpegBase64 = "/9j/4AAQSkZJRg==";  // starts like every JFIF file

// A body that parse_suggest_request accepts; the refusal test copies it and changes one thing per
// case, so each refusal can be traced to that single change.
json valid_body() {
  return {{"messages", json::array({{{"role", "user"}, {"content", "How do I reply?"}}})},
          {"appName", "thunderbird"},
          {"fieldName", "Message body"},
          {"fieldType", "document"},
          {"fieldText", "Dear Ann,"}};
}

// Each case pairs an input with the expected decode, and nullopt means refused: the standard
// decoder must accept only full padded groups of four from the standard alphabet, with no
// whitespace and no padding before the end. Spare bits are checked too: in "TQ==" the letter Q
// (16, 010000) leaves 0000 after the eight bits of "M", while R (17, 010001) leaves 0001, so
// "TR==" is refused.
TEST(Base64, DecodesOnlyStrictPaddedText) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The empty string decodes to an empty string rather than failing, and "+/+/" checks the two
  // symbols that the URL-safe alphabet replaces.
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TWE", std::nullopt},  // padding missing
      {"TQ=", std::nullopt},
      {"TW=u", std::nullopt},  // padding inside
      {"T===", std::nullopt},
      {"TR==", std::nullopt},  // spare bits set
      {"TW Fu", std::nullopt},
      {"TWFu\n", std::nullopt},
      {"-_-_", std::nullopt},  // URL-safe alphabet
  };
  // Streaming c.text names the failing input in the gtest message, since the loop otherwise
  // reports only this shared line.
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.expected) << c.text;
  // The same "-_-_" that decode_base64 refuses must decode under decode_base64url to the bytes
  // that "+/+/" gives in the standard alphabet.
  EXPECT_EQ(decode_base64url("-_-_"), std::string("\xfb\xff\xbf"));
  // A round trip through both URL-safe functions, with a 0x01 and a 0xff byte, checks that
  // non-text bytes survive unchanged.
  EXPECT_EQ(decode_base64url(encode_base64url("any bytes\x01\xff")), "any bytes\x01\xff");
}

TEST(SuggestRequest, AcceptsThePagesBodyWithAndWithoutScreenshot) {
  auto body = valid_body();
  auto parsed = parse_suggest_request(body.dump());
  // parse_suggest_request returns a variant of SuggestRequest or ApiError; ASSERT stops the test
  // here so std::get below never meets the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<SuggestRequest>(parsed));
  const auto& request = std::get<SuggestRequest>(parsed);
  EXPECT_EQ(request.app_name, "thunderbird");
  EXPECT_EQ(request.field_type, "document");
  EXPECT_EQ(request.messages.back().content, "How do I reply?");
  // Without a "screenshot" key the request's screenshot tests false.
  EXPECT_FALSE(request.screenshot);

  // The same valid body gets a screenshot object, which carries both "data" and "mime".
  body["screenshot"] = {{"data", kJpegBase64}, {"mime", "image/jpeg"}};
  parsed = parse_suggest_request(body.dump());
  ASSERT_TRUE(std::holds_alternative<SuggestRequest>(parsed));
  EXPECT_EQ(std::get<SuggestRequest>(parsed).screenshot->base64_jpeg, kJpegBase64);
}

// Every refusal must carry an HTTP status, 400 for malformed or mistyped input and 413 for input
// over a size limit, plus a non-empty message.
TEST(SuggestRequest, RefusesBadInputWithStatusAndReason) {
  struct Case {
    const char* name;
    std::function<std::string()> body;
    int status;
  };
  // with turns a change to a JSON body into a body factory; it copies change into the returned
  // closure so the closure can run after with has returned, and each call starts from a fresh
  // valid_body.
  const auto with = [](auto change) {
    return [change] {
      auto body = valid_body();
      change(body);
      return body.dump();
    };
  };
  // Builds count messages alternating user and assistant by index parity, except that the last one
  // takes last_role; for example count 2 with "assistant" gives user then assistant, which the
  // table expects to be refused.
  const auto messages = [](int count, const std::string& last_role) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back({{"role", i + 1 == count ? last_role : (i % 2 ? "assistant" : "user")},
                      {"content", "turn " + std::to_string(i)}});
    }
    return list;
  };
  // Size cases expect 413 and every other refusal 400: 21 messages, a 16385-byte message and a
  // 513-character appName are over their limits, while wrong types, a missing or empty list, a
  // blank question and the "system" role are malformed.
  const Case cases[] = {
      {"not JSON", [] { return std::string("{\"messages\": ["); }, 400},
      {"empty body", [] { return std::string(); }, 400},
      {"array", [] { return std::string("[]"); }, 400},
      {"no messages", with([](json& b) { b.erase("messages"); }), 400},
      {"messages not a list", with([](json& b) { b["messages"] = "hi"; }), 400},
      {"zero messages", with([](json& b) { b["messages"] = json::array(); }), 400},
      {"21 messages", with([&](json& b) { b["messages"] = messages(21, "user"); }), 413},
      {"last from assistant", with([&](json& b) { b["messages"] = messages(2, "assistant"); }),
       400},
      {"blank question", with([](json& b) { b["messages"][0]["content"] = " \n"; }), 400},
      {"role system", with([](json& b) { b["messages"][0]["role"] = "system"; }), 400},
      {"content a number", with([](json& b) { b["messages"][0]["content"] = 7; }), 400},
      {"message a string", with([](json& b) { b["messages"] = json::array({"hi"}); }), 400},
      {"message too long",
       with([](json& b) { b["messages"][0]["content"] = std::string(16385, 'a'); }), 413},
      {"appName a number", with([](json& b) { b["appName"] = 3; }), 400},
      {"fieldType an object", with([](json& b) { b["fieldType"] = json::object(); }), 400},
      {"appName too long", with([](json& b) { b["appName"] = std::string(513, 'a'); }), 413},
      {"screenshot a string", with([](json& b) { b["screenshot"] = kJpegBase64; }), 400},
      {"screenshot png", with([](json& b) {
         // The data is a valid JPEG here, so this case isolates the mime check: only "image/jpeg"
         // passes.
         b["screenshot"] = {{"data", kJpegBase64}, {"mime", "image/png"}};
       }),
       400},
      {"screenshot no mime", with([](json& b) {
         b["screenshot"] = {{"data", kJpegBase64}};
       }),
       400},
      {"screenshot no data", with([](json& b) {
         b["screenshot"] = {{"mime", "image/jpeg"}};
       }),
       400},
      {"screenshot data-URL prefix", with([](json& b) {
         // A data-URL prefix is refused: data must be bare base64, and the prompt adds the prefix
         // itself when it forwards the image.
         b["screenshot"] = {{"data", std::string("data:image/jpeg;base64,") + kJpegBase64},
                            {"mime", "image/jpeg"}};
       }),
       400},
      {"screenshot not base64", with([](json& b) {
         // "!" is outside the base64 alphabet, so decoding fails.
         b["screenshot"] = {{"data", "////!"}, {"mime", "image/jpeg"}};
       }),
       400},
      {"screenshot not a JPEG", with([](json& b) {
         // This data is well-formed base64 with the right mime, so refusing it means the decoded
         // bytes themselves are checked to be a JPEG.
         b["screenshot"] = {{"data", "iVBORw0KGgo="}, {"mime", "image/jpeg"}};
       }),
       400},
  };
  for (const auto& c : cases) {
    // c.body() builds the body only now, from a fresh copy of valid_body for each case.
    const auto parsed = parse_suggest_request(c.body());
    // ASSERT ends the whole test at the first case that parses, with its name in the message.
    ASSERT_TRUE(std::holds_alternative<ApiError>(parsed)) << c.name;
    EXPECT_EQ(std::get<ApiError>(parsed).status, c.status) << c.name;
    EXPECT_FALSE(std::get<ApiError>(parsed).message.empty()) << c.name;
  }
}

// Context fields that are missing or null read as empty strings instead of causing a refusal; only
// messages is present here.
TEST(SuggestRequest, MissingOrNullContextFieldsReadAsEmpty) {
  const json body{{"messages", json::array({{{"role", "user"}, {"content", "hi"}}})},
                  {"fieldText", nullptr}};
  const auto parsed = parse_suggest_request(body.dump());
  ASSERT_TRUE(std::holds_alternative<SuggestRequest>(parsed));
  EXPECT_EQ(std::get<SuggestRequest>(parsed).app_name, "");
  EXPECT_EQ(std::get<SuggestRequest>(parsed).field_text, "");
}

TEST(SuggestRequest, CutsLongFieldTextAtACharacterBoundary) {
  auto body = valid_body();
  std::string text = "a";
  while (text.size() < 40000) text += "\xc3\xa9";  // é, two bytes
  body["fieldText"] = text;
  // The text is "a" followed by two-byte characters up to 40000 bytes; with a 1000-byte limit the
  // 500th character would end at byte 1001, so the cut keeps 1 + 499 × 2 = 999 bytes rather than
  // splitting a character.
  const auto parsed =
      parse_suggest_request(body.dump(), SuggestLimits{.max_field_text_bytes = 1000});
  ASSERT_TRUE(std::holds_alternative<SuggestRequest>(parsed));
  const auto& request = std::get<SuggestRequest>(parsed);
  EXPECT_TRUE(request.field_text_truncated);
  EXPECT_EQ(request.field_text.size(), 999u);  // 1 + 499 whole characters
  // The kept bytes must be exactly the first 999 bytes of the original text.
  EXPECT_EQ(text.compare(0, 999, request.field_text), 0);
}

// Three turns and a screenshot go in; the model should get four messages, a system message built
// from the context fields followed by the turns in order.
TEST(Prompt, CarriesContextHistoryAndScreenshotToTheModel) {
  auto body = valid_body();
  body["messages"] = json::array({{{"role", "user"}, {"content", "first"}},
                                  {{"role", "assistant"}, {"content", "answer"}},
                                  {{"role", "user"}, {"content", "second"}}});
  body["screenshot"] = {{"data", kJpegBase64}, {"mime", "image/jpeg"}};
  const auto request = std::get<SuggestRequest>(parse_suggest_request(body.dump()));
  // chat_completion_body returns JSON text, parsed back here so its fields can be compared.
  const json sent = json::parse(chat_completion_body(request, "small-model"));

  EXPECT_EQ(sent["model"], "small-model");
  ASSERT_EQ(sent["messages"].size(), 4u);
  const std::string system = sent["messages"][0]["content"];
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  // The system text must include the app, the field type, the field name in double quotes, the
  // field text, and phrases from the instructions about clicking and the screenshot.
  for (const char* expected : {"thunderbird", "document", "\"Message body\"", "Dear Ann,",
                               "where to click", "never click", "screenshot"}) {
    EXPECT_NE(system.find(expected), std::string::npos) << expected;
  }
  // Earlier turns pass through as plain role and content pairs.
  EXPECT_EQ(sent["messages"][1], json({{"role", "user"}, {"content", "first"}}));
  EXPECT_EQ(sent["messages"][2], json({{"role", "assistant"}, {"content", "answer"}}));
  // Only the last user turn carries the image: its content becomes an array with the text part
  // first and an image_url part second.
  const json& last = sent["messages"][3]["content"];
  ASSERT_TRUE(last.is_array());
  EXPECT_EQ(last[0], json({{"type", "text"}, {"text", "second"}}));
  // The image URL is a data URL built from the JPEG mime type and the base64 text exactly as
  // received.
  EXPECT_EQ(last[1]["image_url"]["url"], std::string("data:image/jpeg;base64,") + kJpegBase64);
}

// suggestion_from_completion must return the first choice's message content with surrounding
// whitespace trimmed, and nullopt for no choices, null or blank content, the older "text" field,
// an error object, or text that is not JSON.
TEST(Prompt, ReadsTheAssistantTextOrNothing) {
  struct Case {
    const char* reply;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"  1. Click **Reply**\n"}}]})",
       std::string("1. Click **Reply**")},
      {R"({"choices":[]})", std::nullopt},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {R"({"choices":[{"message":{"content":"   "}}]})", std::nullopt},
      {R"({"choices":[{"text":"legacy"}]})", std::nullopt},
      {R"({"error":{"message":"quota"}})", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestion_from_completion(c.reply), c.expected) << c.reply;
}

class TokenVerifierTest : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "super-secret-jwt-token-with-at-least-32-characters";
  // TEST_F builds a new fixture for each test, so keys installed by replace_keys in one test do
  // not carry into the next.
  TokenVerifier verifier_{kSecret};
};

TEST_F(TokenVerifierTest, ChecksSignatureExpiryAndAudience) {
  // Tokens are built against this time and checked with verify(token, now), so the expiry cases
  // are exact rather than racing the clock.
  const int64_t now = unix_now();
  // Starts from access_claims("user-1") and applies one change, so each case differs from a valid
  // token in a single claim.
  const auto claims_with = [&](auto change) {
    auto claims = access_claims("user-1");
    change(claims);
    return claims;
  };
  struct Case {
    const char* name;
    std::string token;
    std::optional<TokenError> error;
  };
  // Keeps the header and claims segments and drops the signature, the part after the last '.'.
  const auto header_and_claims = [](const std::string& token) {
    return token.substr(0, token.rfind('.'));
  };
  const std::string good = sign_hs256(access_claims("user-1"), kSecret);
  // Expiry is exclusive, so exp equal to now counts as expired, and a token without exp is
  // malformed rather than unlimited. An audience list passes when it contains "authenticated",
  // while "anon" or no audience is refused. In "claims swapped" the header and claims come from a
  // token signed with another secret and the signature from good, so the signature must cover both
  // segments. RS256 fails with kUnknownKey because this verifier holds only the shared secret.
  const Case cases[] = {
      {"valid", good, std::nullopt},
      {"audience in a list",
       sign_hs256(claims_with([](json& c) {
                    c["aud"] = json::array({"x", "authenticated"});
                  }),
                  kSecret),
       std::nullopt},
      {"expired", sign_hs256(claims_with([&](json& c) { c["exp"] = now - 1; }), kSecret),
       TokenError::kExpired},
      {"expiring now", sign_hs256(claims_with([&](json& c) { c["exp"] = now; }), kSecret),
       TokenError::kExpired},
      {"no expiry", sign_hs256(claims_with([](json& c) { c.erase("exp"); }), kSecret),
       TokenError::kMalformed},
      {"not yet valid", sign_hs256(claims_with([&](json& c) { c["nbf"] = now + 60; }), kSecret),
       TokenError::kNotYetValid},
      {"wrong audience", sign_hs256(claims_with([](json& c) { c["aud"] = "anon"; }), kSecret),
       TokenError::kWrongAudience},
      {"no audience", sign_hs256(claims_with([](json& c) { c.erase("aud"); }), kSecret),
       TokenError::kWrongAudience},
      {"no subject", sign_hs256(claims_with([](json& c) { c.erase("sub"); }), kSecret),
       TokenError::kNoSubject},
      {"other secret", sign_hs256(access_claims("user-1"), "another-secret"),
       TokenError::kBadSignature},
      {"claims swapped",
       header_and_claims(sign_hs256(claims_with([](json& c) { c["sub"] = "admin"; }), "x")) +
           good.substr(good.rfind('.')),
       TokenError::kBadSignature},
      {"alg none",
       encode_base64url(R"({"alg":"none"})") + "." + encode_base64url(access_claims().dump()) + ".",
       TokenError::kUnsupportedAlgorithm},
      {"alg not a string",
       encode_base64url(R"({"alg":5})") + "." + encode_base64url(access_claims().dump()) + ".c2ln",
       TokenError::kUnsupportedAlgorithm},
      {"RS256 without keys", SigningKey(SigningKey::Kind::kRsa, "k1").sign(access_claims()),
       TokenError::kUnknownKey},
      {"two segments", "abc.def", TokenError::kMalformed},
      {"four segments", good + ".x", TokenError::kMalformed},
      {"garbage", "not a token", TokenError::kMalformed},
  };
  // Each case either fails with its listed error or yields the claims of user-1.
  for (const auto& c : cases) {
    const auto verdict = verifier_.verify(c.token, now);
    if (c.error) {
      // ASSERT stops before std::get could throw on the wrong alternative.
      ASSERT_TRUE(std::holds_alternative<TokenError>(verdict)) << c.name;
      EXPECT_EQ(std::get<TokenError>(verdict), *c.error) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<TokenClaims>(verdict)) << c.name;
      EXPECT_EQ(std::get<TokenClaims>(verdict).subject, "user-1") << c.name;
    }
  }
}

// replace_keys installs keys from a JWKS document; beside an RSA and a P-256 key it holds an "oct"
// entry, and both real keys must still verify, so that entry does not make the whole set fail.
TEST_F(TokenVerifierTest, VerifiesTokensSignedWithPublishedKeys) {
  const SigningKey rsa(SigningKey::Kind::kRsa, "rsa-1");
  const SigningKey ec(SigningKey::Kind::kP256, "ec-1");
  // Same kid as ec but a different key pair, so matching the kid is not enough: the signature is
  // still checked and fails.
  const SigningKey stranger(SigningKey::Kind::kP256, "ec-1");  // same id, other key
  verifier_.replace_keys(KeySet::from_jwks(
      json{{"keys", json::array({rsa.jwk(), ec.jwk(), {{"kty", "oct"}, {"kid", "x"}}})}}.dump()));
  const int64_t now = unix_now();
  for (const SigningKey* key : {&rsa, &ec}) {
    const auto verdict = verifier_.verify(key->sign(access_claims("user-2")), now);
    ASSERT_TRUE(std::holds_alternative<TokenClaims>(verdict));
    EXPECT_EQ(std::get<TokenClaims>(verdict).subject, "user-2");
  }
  EXPECT_EQ(std::get<TokenError>(verifier_.verify(stranger.sign(access_claims()), now)),
            TokenError::kBadSignature);
  // Expiry is enforced for tokens signed with published keys as well.
  auto expired = access_claims();
  expired["exp"] = now - 10;
  EXPECT_EQ(std::get<TokenError>(verifier_.verify(ec.sign(expired), now)), TokenError::kExpired);
}

// A limit of 3 per minute: three takes at one instant pass, the fourth is refused, and capacity
// comes back one take every 60 / 3 = 20 seconds.
TEST(RateLimiter, AllowsABurstThenRefillsOverTheMinute) {
  RateLimiter limiter(3);
  const auto start = RateLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.take("a", start).allowed);
  const auto refused = limiter.take("a", start);
  EXPECT_FALSE(refused.allowed);
  // retry_after is the wait until the next take can pass, 20 seconds from an empty bucket at
  // start.
  EXPECT_EQ(refused.retry_after, std::chrono::seconds(20));
  EXPECT_TRUE(limiter.take("b", start).allowed) << "keys are independent";
  // At 19 seconds less than one take has come back.
  EXPECT_FALSE(limiter.take("a", start + std::chrono::seconds(19)).allowed);
  // By 40 seconds two takes have come back, so this one passes.
  EXPECT_TRUE(limiter.take("a", start + std::chrono::seconds(40)).allowed);
  // A limit of 0 means no limit at all rather than refusing everything.
  RateLimiter unlimited(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unlimited.take("a", start).allowed);
}

// Settings come from command-line flags and from the environment through the lookup callback; the
// environment's port 9000 loses to --port 9100.
TEST(Settings, FlagsWinOverEnvironmentAndBadValuesAreRefused) {
  const std::map<std::string, std::string> env{
      {"NUDO_PORT", "9000"},
      {"NUDO_MODEL_URL", "https://api.example.com/v1/"},
      {"NUDO_MODEL", "m"},
      {"NUDO_JWT_SECRET", "s3cret"},
      {"NUDO_ALLOWED_ORIGINS", "nudo://localhost, http://x"}};
  const auto lookup = [&](const std::string& name) {
    const auto it = env.find(name);
    // An unset variable reads as an empty string, so the parser sees unset and empty alike.
    return it == env.end() ? std::string() : it->second;
  };
  const char* argv[] = {"nudo-backend", "--port", "9100", "--rate-per-user", "0"};
  Settings settings;
  // 5 is argv's length including the program name; kRun means the settings are complete enough to
  // start.
  ASSERT_EQ(parse_settings(5, argv, lookup, settings), ParseOutcome::kRun);
  EXPECT_EQ(settings.port, 9100);
  // A per-user rate of 0 is accepted as a value, not refused.
  EXPECT_EQ(settings.rate_per_user, 0u);
  ASSERT_TRUE(settings.model_url);
  EXPECT_TRUE(settings.model_url->tls);
  // The host header omits the default port, and the path's trailing slash is dropped.
  EXPECT_EQ(settings.model_url->host_header(), "api.example.com");
  EXPECT_EQ(settings.model_url->path, "/v1");
  // Authentication is on because a JWT secret is set.
  EXPECT_TRUE(settings.auth_enabled());
  // Origins are split on commas with surrounding spaces trimmed.
  EXPECT_EQ(settings.allowed_origins, (std::vector<std::string>{"nudo://localhost", "http://x"}));
  // The printed summary of the settings must not contain the JWT secret.
  EXPECT_EQ(describe_settings(settings).find("s3cret"), std::string::npos);

  const auto no_env = [](const std::string&) { return std::string(); };
  // Each of these must throw SettingsError: ports 70000 and -1, a non-numeric thread count, an ftp
  // scheme, --model-url without --model, --service-key alone, an origin list of only blanks, a
  // zero model timeout and an unknown flag.
  const std::vector<std::vector<const char*>> refused = {
      {"x", "--port", "70000"},
      {"x", "--port", "-1"},
      {"x", "--threads", "two"},
      {"x", "--model-url", "ftp://host/v1", "--model", "m"},
      {"x", "--model-url", "http://127.0.0.1:9/v1"},
      {"x", "--service-key", "k"},
      {"x", "--allowed-origins", " , "},
      {"x", "--model-timeout-ms", "0", "--model-url", "http://h", "--model", "m"},
      {"x", "--no-such-flag"},
  };
  // args[1] names the flag under test in the failure message.
  for (const auto& args : refused) {
    // A fresh Settings per case keeps values from one case out of the next.
    Settings ignored;
    EXPECT_THROW(parse_settings(static_cast<int>(args.size()), args.data(), no_env, ignored),
                 SettingsError)
        << args[1];
  }
}

// parse_url splits host, port and path: IPv6 hosts lose their brackets, a missing port becomes 80
// or 443 by scheme, and a trailing slash is dropped. User info, a port above 65535, a query
// string, a missing scheme and an empty host are refused.
TEST(Url, SplitsAddressesForConnecting) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434/v1", true, "127.0.0.1", "11434", "/v1"},
      {"https://api.example.com/", true, "api.example.com", "443", ""},
      {"http://[::1]:8080/a/b/", true, "::1", "8080", "/a/b"},
      {"http://localhost", true, "localhost", "80", ""},
      {"https://user@host/", false, "", "", ""},
      {"http://host:99999/", false, "", "", ""},
      {"http://host/v1?x=1", false, "", "", ""},
      {"127.0.0.1:8080", false, "", "", ""},
      {"http:///v1", false, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.valid) << c.text;
    // Refused addresses have no parts to compare.
    if (!url) continue;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
}

}  // namespace
}  // namespace nudo::backend
