/*
 * Answers the two HTTP endpoints, POST /suggest and DELETE /account, with JSON bodies and no
 * knowledge of sockets. A request enters through handle, which asks route to pick the endpoint and
 * then adds CORS headers to whatever came back. refuse gives the same CORS treatment to refusals
 * made before handle. Both endpoints charge the per-address limiter and then verify the bearer
 * token through the shared TokenVerifier, fetching the auth project's published keys when a token
 * names an unknown key. Calls to the model and to the auth admin interface go through call, using
 * the one TLS context built at construction.
 */
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include "service.h"

#include <algorithm>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "prompt.h"
#include "suggest_request.h"

namespace nudo::backend {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// An unknown key id triggers a fetch of the published keys at most this often.
constexpr std::chrono::seconds kKeysRefetchInterval{30};
// Used as both the connect limit and the whole-call limit for requests to the auth project.
constexpr std::chrono::milliseconds kAuthCallTimeout{15'000};

// Texts shown to the user in the error body; the detail meant for logs travels separately in
// log_note.
constexpr const char* kSignInNeeded = "Sign in to continue.";
constexpr const char* kSessionExpired = "Your session has expired. Sign in again.";
constexpr const char* kSignInInvalid = "Your sign-in could not be checked. Sign in again.";
constexpr const char* kNoModel =
    "Nudo's assistant isn't set up on this server yet: no language model is configured.";
constexpr const char* kModelFailed =
    "Nudo's assistant couldn't answer just now. Please try again in a moment.";
constexpr const char* kModelSlow = "Nudo's assistant took too long to answer. Please try again.";
constexpr const char* kTooMany = "Too many requests. Wait a moment, then try again.";
constexpr const char* kNoAccounts = "Accounts can't be removed on this server.";
constexpr const char* kDeleteFailed =
    "Your account couldn't be deleted just now. Please try again later.";

// Every JSON reply is marked no-store so caches keep neither suggestions nor errors. log_note goes
// along for the server's log and is not put in the body.
HttpResponse json_reply(int status, const json& body, std::string log_note = {}) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = body.dump();
  response.log_note = std::move(log_note);
  return response;
}

// Error bodies always have the shape {"error": message}.
HttpResponse error_reply(int status, const std::string& message, std::string log_note = {}) {
  return json_reply(status, json{{"error", message}}, std::move(log_note));
}

// Allow names the one method the path takes plus OPTIONS, which route answers on both paths as a
// preflight.
HttpResponse wrong_method(const char* allowed) {
  auto response = error_reply(405, "This address does not accept that method.");
  response.headers.emplace_back("Allow", std::string(allowed) + ", OPTIONS");
  return response;
}

// Returns the token after a case-insensitive "bearer " prefix and any further spaces, or empty
// when there is none. For example "Bearer  abc" gives "abc", while "Bearer " (exactly seven
// characters) or "Basic abc" give empty, which authenticate treats as no token.
std::string bearer_token(const std::string& authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return {};
  }
  const auto begin = authorization.find_first_not_of(' ', kScheme.size());
  return begin == std::string::npos ? std::string() : authorization.substr(begin);
}

// Supabase user ids are UUIDs; anything else must not reach the admin URL.
bool plausible_user_id(const std::string& id) {
  // Accepts 1 to 64 characters, each a hex digit or a dash, so no slash or dot can enter the path
  // the id is pasted into.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isxdigit(c) || c == '-';
  });
}

// Seconds since the Unix epoch, the unit in which the token's exp and nbf claims are compared.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Checks server certificates against the system's default trust store; this one context is shared
// by every outgoing call.
std::unique_ptr<asio::ssl::context> make_tls_context() {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

}  // namespace

// verifier_ reads settings_.jwt_secret after settings_ was moved in. This works because settings_
// is declared first in the class, which fixes the initialisation order.
Service::Service(Settings settings)
    : settings_(std::move(settings)),
      verifier_(settings_.jwt_secret),
      per_user_(settings_.rate_per_user),
      per_address_(settings_.rate_per_address),
      tls_(make_tls_context()) {}

Service::~Service() = default;

// An empty origin is never allowed; otherwise the match is exact against the configured list, with
// no wildcard or prefix matching.
bool Service::origin_allowed(const std::string& origin) const {
  return !origin.empty() &&
         std::find(settings_.allowed_origins.begin(), settings_.allowed_origins.end(), origin) !=
             settings_.allowed_origins.end();
}

// Vary: Origin goes on every reply because the allow header depends on the request's origin, so a
// shared cache must not hand one origin's reply to another.
void Service::add_cors(const HttpRequest& request, HttpResponse& response) const {
  response.headers.emplace_back("Vary", "Origin");
  if (origin_allowed(request.origin)) {
    response.headers.emplace_back("Access-Control-Allow-Origin", request.origin);
  }
}

HttpResponse Service::refuse(const HttpRequest& request, int status,
                             const std::string& message) const {
  auto response = error_reply(status, message);
  add_cors(request, response);
  return response;
}

// route's replies carry no CORS headers of their own; they are added once here so that every path
// gets them, errors included.
asio::awaitable<HttpResponse> Service::handle(HttpRequest request) {
  HttpResponse response = co_await route(request);
  add_cors(request, response);
  co_return response;
}

// Unknown paths get 404 before any method or origin check, so even a preflight to them is refused.
asio::awaitable<HttpResponse> Service::route(const HttpRequest& request) {
  const bool suggest_path = request.path == "/suggest";
  const bool account_path = request.path == "/account";
  if (!suggest_path && !account_path) co_return error_reply(404, "Not found.");
  // The preflight comes before the origin check, so a browser on an unlisted origin gets a bare
  // 204 without allow headers, and the browser then blocks the real request.
  if (request.method == "OPTIONS") co_return preflight(request);
  // Browsers name the page's origin; a web page of another origin could otherwise spend the
  // model's quota with simple requests, even though it could not read the answers.
  if (!request.origin.empty() && !origin_allowed(request.origin)) {
    co_return error_reply(403, "This origin may not use the Nudo service.");
  }
  if (suggest_path) {
    if (request.method != "POST") co_return wrong_method("POST");
    co_return co_await suggest(request);
  }
  // Only /account reaches this point, since every other path has already returned.
  if (request.method != "DELETE") co_return wrong_method("DELETE");
  co_return co_await remove_account(request);
}

// The allow headers go only to listed origins. A Max-Age of 600 lets the browser reuse the
// preflight answer for ten minutes.
HttpResponse Service::preflight(const HttpRequest& request) const {
  HttpResponse response;
  response.status = 204;
  if (origin_allowed(request.origin)) {
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST, DELETE, OPTIONS");
    response.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.headers.emplace_back("Access-Control-Max-Age", "600");
  }
  return response;
}

// Takes one unit from the limiter under the given key. Returns nothing when the request is
// allowed, otherwise a 429 whose Retry-After comes from the count of the limiter's retry_after.
std::optional<HttpResponse> Service::over_limit(RateLimiter& limiter,
                                                const std::string& key) const {
  const auto decision = limiter.take(key);
  if (decision.allowed) return std::nullopt;
  auto response = error_reply(429, kTooMany, "rate limited");
  response.headers.emplace_back("Retry-After", std::to_string(decision.retry_after.count()));
  return response;
}

// The mutex guards only the timestamp check, not the fetch, because it must not be held across
// co_await. The time is recorded before fetching, so while one fetch runs or after it fails, other
// callers within 30 seconds return at once without new keys.
asio::awaitable<void> Service::refresh_published_keys() {
  {
    std::lock_guard lock(keys_fetch_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (last_keys_fetch_ && now - *last_keys_fetch_ < kKeysRefetchInterval) co_return;
    last_keys_fetch_ = now;
  }
  // Only reached when auth_url is set, because authenticate checks that before calling.
  const Url& auth = *settings_.auth_url;
  OutgoingRequest request{"GET", auth, auth.path + "/auth/v1/.well-known/jwks.json", {}, {}};
  const auto reply = co_await call(std::move(request), {kAuthCallTimeout, kAuthCallTimeout}, *tls_);
  // A failed call or a non-200 status leaves the current keys in place. A 200 with an unreadable
  // body installs an empty set, since from_jwks yields no keys for it.
  if (reply.failure == IncomingReply::Failure::kNone && reply.status == 200) {
    verifier_.replace_keys(KeySet::from_jwks(reply.body));
  }
}

// Gives either the token's claims or a ready 401 reply. Only an unknown key id, and only with
// auth_url set, leads to one key refresh and a second verify. If the 30-second spacing skips the
// refresh, the second attempt fails the same way.
asio::awaitable<Service::AuthOutcome> Service::authenticate(const HttpRequest& request) {
  const std::string token = bearer_token(request.authorization);
  if (token.empty()) co_return error_reply(401, kSignInNeeded, "no token");
  auto verdict = verifier_.verify(token, unix_now());
  if (std::holds_alternative<TokenError>(verdict) &&
      std::get<TokenError>(verdict) == TokenError::kUnknownKey && settings_.auth_url) {
    co_await refresh_published_keys();
    verdict = verifier_.verify(token, unix_now());
  }
  if (const auto* claims = std::get_if<TokenClaims>(&verdict)) co_return *claims;
  const TokenError error = std::get<TokenError>(verdict);
  // An expired token gets its own message; every other failure shares kSignInInvalid, and the
  // specific reason goes only into the log note.
  co_return error_reply(401, error == TokenError::kExpired ? kSessionExpired : kSignInInvalid,
                        std::string("token ") + describe(error));
}

asio::awaitable<HttpResponse> Service::suggest(const HttpRequest& request) {
  // The address limit is charged before sign-in, so unauthenticated requests still count against
  // their address.
  if (auto refusal = over_limit(per_address_, request.client_address)) co_return *refusal;
  if (settings_.auth_enabled()) {
    auto outcome = co_await authenticate(request);
    if (auto* refusal = std::get_if<HttpResponse>(&outcome)) co_return std::move(*refusal);
    // The per-user limit is keyed by the token's subject and applies only when sign-in checks are
    // on.
    if (auto refusal = over_limit(per_user_, std::get<TokenClaims>(outcome).subject)) {
      co_return *refusal;
    }
  }
  // The body is checked before the model setting, so a malformed request still gets its 400 on a
  // server without a model.
  auto parsed = parse_suggest_request(request.body);
  if (const auto* invalid = std::get_if<ApiError>(&parsed)) {
    co_return error_reply(invalid->status, invalid->message, "invalid request");
  }
  if (!settings_.model_url) co_return error_reply(503, kNoModel, "no model configured");

  const Url& model = *settings_.model_url;
  OutgoingRequest call_request{
      "POST",
      model,
      model.path + "/chat/completions",
      {{"Content-Type", "application/json"}},
      chat_completion_body(std::get<SuggestRequest>(parsed), settings_.model_name)};
  // Authorization is sent only when an API key is configured.
  if (!settings_.model_api_key.empty()) {
    call_request.headers.emplace_back("Authorization", "Bearer " + settings_.model_api_key);
  }
  // Failed calls become 502, with a separate message for a timeout; the model's own status is
  // checked below.
  const auto reply = co_await call(
      std::move(call_request), {settings_.model_connect_timeout, settings_.model_timeout}, *tls_);
  if (reply.failure != IncomingReply::Failure::kNone) {
    co_return error_reply(
        502, reply.failure == IncomingReply::Failure::kTimeout ? kModelSlow : kModelFailed,
        std::string("model ") + describe(reply.failure));
  }
  // Any status outside 200 to 299 from the model also becomes 502, with the status kept only in
  // the log note.
  if (reply.status < 200 || reply.status > 299) {
    co_return error_reply(502, kModelFailed, "model status " + std::to_string(reply.status));
  }
  // A reply that yields no suggestion text is treated like a failed call.
  auto suggestion = suggestion_from_completion(reply.body);
  if (!suggestion) co_return error_reply(502, kModelFailed, "model reply without text");
  co_return json_reply(200, json{{"suggestion", std::move(*suggestion)}});
}

asio::awaitable<HttpResponse> Service::remove_account(const HttpRequest& request) {
  // Same order as suggest: the address limit first, then the configuration check, then sign-in.
  if (auto refusal = over_limit(per_address_, request.client_address)) co_return *refusal;
  if (!settings_.auth_enabled() || settings_.service_key.empty()) {
    co_return error_reply(503, kNoAccounts, "account removal not configured");
  }
  auto outcome = co_await authenticate(request);
  if (auto* refusal = std::get_if<HttpResponse>(&outcome)) co_return std::move(*refusal);
  const std::string user_id = std::get<TokenClaims>(outcome).subject;
  if (!plausible_user_id(user_id)) co_return error_reply(401, kSignInInvalid, "token subject");

  // parse_settings refuses a service key without --auth-url, and this dereference relies on that.
  const Url& auth = *settings_.auth_url;
  // The service key goes in both the apikey and Authorization headers. The path carries the id
  // from the verified token, so the removal targets the signed-in user's own account.
  OutgoingRequest call_request{
      "DELETE",
      auth,
      auth.path + "/auth/v1/admin/users/" + user_id,
      {{"apikey", settings_.service_key}, {"Authorization", "Bearer " + settings_.service_key}},
      {}};
  const auto reply =
      co_await call(std::move(call_request), {kAuthCallTimeout, kAuthCallTimeout}, *tls_);
  if (reply.failure != IncomingReply::Failure::kNone) {
    co_return error_reply(502, kDeleteFailed, std::string("auth ") + describe(reply.failure));
  }
  if (reply.status < 200 || reply.status > 299) {
    co_return error_reply(502, kDeleteFailed, "auth status " + std::to_string(reply.status));
  }
  // Success is an empty JSON object.
  co_return json_reply(200, json::object());
}

}  // namespace nudo::backend
