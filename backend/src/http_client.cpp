/*
 * Makes one outbound HTTP or HTTPS request as a coroutine, with a single deadline covering the
 * whole call. call wraps call_checked so that any exception becomes a broken connection.
 * call_checked resolves the host (literal addresses directly, names through a process-wide cache
 * kept for a minute), builds the Beast message, and connects within the shorter of the connect and
 * total limits. For https it also does a TLS handshake with SNI and host-name verification.
 * exchange then writes the request and reads a size-limited reply, and every failure comes back as
 * an IncomingReply with a Failure kind and status 0.
 */
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include "http_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nudo::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Failure = IncomingReply::Failure;
using Endpoints = std::vector<tcp::endpoint>;

// Status 0 and an empty body mark a failed reply, so callers need to look only at the failure
// kind.
IncomingReply failed(Failure failure) { return IncomingReply{failure, 0, {}}; }

// An expired Beast stream reports timeout and a cancelled operation reports operation_aborted;
// both count as timeouts, and any other error counts as a broken connection.
Failure classify(const error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return Failure::kTimeout;
  return Failure::kBroken;
}

// Moves the body out of the caller's request, leaving that body empty. Caller headers are set
// after Host and Connection, so a caller header with either name replaces it, and prepare_payload
// derives Content-Length from the body.
http::request<http::string_body> build_message(OutgoingRequest& request) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, request.url.host_header());
  message.set(http::field::connection, "close");
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = std::move(request.body);
  message.prepare_payload();
  return message;
}

// Asio resolves names on a single background thread; under load every call would queue behind
// the others' lookups, so addresses are remembered for a while and literals never looked up.
class ResolvedCache {
 public:
  // An entry is served for 60 seconds; an expired entry stays in the map until store overwrites it
  // for the same key.
  static constexpr auto kLifetime = std::chrono::seconds(60);

  std::optional<Endpoints> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || Clock::now() >= it->second.expires) return std::nullopt;
    // Returns a copy made under the lock, so the caller can use the endpoints after another thread
    // replaces the entry.
    return it->second.results;
  }

  void store(const std::string& key, const Endpoints& results) {
    std::lock_guard lock(mutex_);
    entries_[key] = {results, Clock::now() + kLifetime};
  }

 private:
  struct Entry {
    Endpoints results;
    Clock::time_point expires;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// A function-local static, so the whole process shares one cache, built on first use.
ResolvedCache& resolved_cache() {
  static ResolvedCache cache;
  return cache;
}

// The resolver has no timeout of its own; a timer cancels it at the deadline.
asio::awaitable<Endpoints> resolve(const Url& url, Clock::time_point deadline, error_code& ec) {
  const auto literal = asio::ip::make_address(url.host, ec);
  if (!ec) {
    // std::stoi throws when the port is not numeric; call catches that and reports a broken
    // connection.
    co_return Endpoints{tcp::endpoint(literal, static_cast<unsigned short>(std::stoi(url.port)))};
  }
  // Clears the address-parse error so that a host name is not taken for a failed lookup.
  ec = {};
  const std::string key = url.host + ":" + url.port;
  if (auto cached = resolved_cache().find(key)) co_return *cached;

  auto executor = co_await asio::this_coro::executor;
  // The timer's handler holds its own reference to the resolver; after guard.cancel() that handler
  // runs with an error and cancels nothing.
  auto resolver = std::make_shared<tcp::resolver>(executor);
  asio::steady_timer guard(executor, deadline);
  guard.async_wait([resolver](const error_code& wait_error) {
    if (!wait_error) resolver->cancel();
  });
  // When the timer fires first, the lookup ends with operation_aborted in ec, and call_checked
  // turns that into a timeout by comparing the clock with the deadline.
  const auto found = co_await resolver->async_resolve(
      url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
  guard.cancel();
  Endpoints results;
  for (const auto& entry : found) results.push_back(entry.endpoint());
  // Only successful lookups are stored, so a failed name is looked up again on the next call.
  if (!ec) resolved_cache().store(key, results);
  co_return results;
}

template <typename Stream>
asio::awaitable<IncomingReply> exchange(Stream& stream, http::request<http::string_body>& message,
                                        Clock::time_point deadline, size_t max_reply_bytes) {
  error_code ec;
  // One expiry on the lowest layer covers both the write and the read, with whatever time is left
  // of the total.
  beast::get_lowest_layer(stream).expires_at(deadline);
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed(classify(ec));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A reply body larger than the limit fails the read, which classify reports as a broken
  // connection.
  parser.body_limit(max_reply_bytes);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed(classify(ec));
  IncomingReply reply;
  // Any HTTP status, errors included, counts as a delivered reply; judging the status is left to
  // the caller.
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = std::move(parser.get().body());
  co_return reply;
}

asio::awaitable<IncomingReply> call_checked(OutgoingRequest request, CallLimits limits,
                                            asio::ssl::context& tls) {
  const auto start = Clock::now();
  const auto deadline = start + limits.total;
  error_code ec;
  const auto endpoints = co_await resolve(request.url, deadline, ec);
  // A failed lookup past the deadline is a timeout; before it, the host counts as unreachable.
  if (ec) co_return failed(Clock::now() >= deadline ? Failure::kTimeout : Failure::kUnreachable);

  auto message = build_message(request);
  auto executor = co_await asio::this_coro::executor;
  // With total 30 s and connect 5 s the connection must be up by start + 5 s; with total 3 s, by
  // start + 3 s.
  const auto connect_deadline = std::min(deadline, start + limits.connect);
  if (!request.url.tls) {
    beast::tcp_stream stream(executor);
    stream.expires_at(connect_deadline);
    co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      co_return failed(ec == beast::error::timeout ? Failure::kTimeout : Failure::kUnreachable);
    co_return co_await exchange(stream, message, deadline, limits.max_reply_bytes);
  }
  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  // The server name must be set before the handshake so that a server hosting several names
  // presents the right certificate.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), request.url.host.c_str())) {
    co_return failed(Failure::kBroken);
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(request.url.host));
  beast::get_lowest_layer(stream).expires_at(connect_deadline);
  co_await beast::get_lowest_layer(stream).async_connect(
      endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed(ec == beast::error::timeout ? Failure::kTimeout : Failure::kUnreachable);
  // Once connected, the expiry moves out to the overall deadline for the handshake, the write and
  // the read.
  beast::get_lowest_layer(stream).expires_at(deadline);
  co_await stream.async_handshake(asio::ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed(ec == beast::error::timeout ? Failure::kTimeout : Failure::kUnreachable);
  co_return co_await exchange(stream, message, deadline, limits.max_reply_bytes);
}

}  // namespace

const char* describe(IncomingReply::Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "ok";
    case Failure::kUnreachable:
      return "unreachable";
    case Failure::kTimeout:
      return "timed out";
    case Failure::kBroken:
      return "connection broken";
  }
  return "failed";
}

asio::awaitable<IncomingReply> call(OutgoingRequest request, CallLimits limits,
                                    asio::ssl::context& tls) {
  try {
    co_return co_await call_checked(std::move(request), limits, tls);
  } catch (const std::exception&) {
    co_return failed(Failure::kBroken);
  }
}

}  // namespace nudo::backend
