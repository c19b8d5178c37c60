#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "http_message.h"
#include "rate_limiter.h"
#include "settings.h"
#include "token_verifier.h"

namespace boost::asio::ssl {
class context;
}

namespace nudo::backend {

// The HTTP interface of the service: routes, CORS, sign-in checks, limits, the model and the
// auth project's admin interface. Knows nothing of sockets.
class Service {
 public:
  explicit Service(Settings settings);
  ~Service();

  boost::asio::awaitable<HttpResponse> handle(HttpRequest request);

  // A refusal made before the request reached `handle` (too large, unreadable), with CORS.
  HttpResponse refuse(const HttpRequest& request, int status, const std::string& message) const;

  const Settings& settings() const { return settings_; }

 private:
  using AuthOutcome = std::variant<TokenClaims, HttpResponse>;

  boost::asio::awaitable<HttpResponse> route(const HttpRequest& request);
  boost::asio::awaitable<HttpResponse> suggest(const HttpRequest& request);
  boost::asio::awaitable<HttpResponse> remove_account(const HttpRequest& request);
  HttpResponse preflight(const HttpRequest& request) const;

  boost::asio::awaitable<AuthOutcome> authenticate(const HttpRequest& request);
  boost::asio::awaitable<void> refresh_published_keys();
  std::optional<HttpResponse> over_limit(RateLimiter& limiter, const std::string& key) const;
  bool origin_allowed(const std::string& origin) const;
  void add_cors(const HttpRequest& request, HttpResponse& response) const;

  Settings settings_;
  TokenVerifier verifier_;
  RateLimiter per_user_;
  RateLimiter per_address_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::mutex keys_fetch_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_keys_fetch_;
};

}  // namespace nudo::backend
