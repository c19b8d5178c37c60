/*
 * Accepts HTTP/1.1 connections and serves each one from a coroutine on its own strand. Requests
 * are read under size and time limits, passed to Service::handle, and answered with keep-alive.
 * Impl is shared by the accept loop, each connection coroutine and shutdown, which posts its work
 * so the acceptor and each stream are touched only on their own strands. A mutex-guarded set of
 * connections lets open_connections report progress while draining. shutdown closes the acceptor
 * and interrupts only connections idle between requests; busy ones finish their reply with
 * keep-alive turned off.
 */
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include "server.h"

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <set>
#include <stdexcept>

#include "request_log.h"
#include "service.h"

namespace nudo::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(5);

using Parser = http::request_parser<http::string_body>;

// Copies only the header fields the service reads, and a missing header becomes an empty string.
// The path is cut at the first '?', so the query string reaches neither the service nor the log.
HttpRequest from_header(const Parser& parser, const std::string& client_address) {
  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  const auto target = message.target();
  request.path = std::string(target.substr(0, target.find('?')));
  request.origin = std::string(message[http::field::origin]);
  request.authorization = std::string(message[http::field::authorization]);
  request.access_control_request_method =
      std::string(message[http::field::access_control_request_method]);
  request.client_address = client_address;
  return request;
}

http::response<http::string_body> to_message(HttpResponse&& response, bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
  // insert rather than set, so a header name repeated in the response goes out as several lines.
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
}

// Clients such as curl hold a large body back for a second unless told to go on.
bool wants_continue(const Parser& parser) {
  return beast::iequals(parser.get()[http::field::expect], "100-continue");
}

// Reads and drops what the client is still sending after a refusal: closing with unread data
// resets the connection, and the client would lose the refusal it has not read yet.
asio::awaitable<void> discard_rest(beast::tcp_stream& stream) {
  error_code ec;
  // Shutting down the send side first tells the client the reply is complete. The single expiry
  // then bounds the whole read loop at kLingerTime, not each read.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 16 * 1024> sink;
  stream.expires_after(kLingerTime);
  while (!ec) {
    co_await stream.async_read_some(asio::buffer(sink),
                                    asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Failures that mean the client sent something unreadable, as opposed to leaving.
bool malformed_request(const error_code& ec) {
  // All of Beast's HTTP errors share one category, so a match means a parse failure; end_of_stream
  // and partial_message mean the client left, and timeouts or socket errors close the connection
  // without a reply.
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

struct Connection {
  // The strand is the accepted socket's executor, so work posted to it runs one step at a time
  // with that connection's serve coroutine.
  explicit Connection(asio::any_io_executor s) : strand(std::move(s)) {}
  asio::any_io_executor strand;         // the connection's strand
  beast::tcp_stream* stream = nullptr;  // touched only on the strand
  // True only while a request header is awaited, the one point where shutdown may cancel the
  // connection.
  bool idle = false;                    // waiting for the next request
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& io_context, Service& service_ref)
      : io(io_context), service(service_ref), acceptor(asio::make_strand(io_context)) {}

  asio::io_context& io;
  Service& service;
  tcp::acceptor acceptor;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  // The set's shared pointers keep each Connection alive while handlers posted by shutdown are
  // still queued.
  std::set<std::shared_ptr<Connection>> connections;

  void bind(const std::string& address, unsigned short port);
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<Connection> connection);
  asio::awaitable<bool> answer(beast::tcp_stream& stream, HttpResponse response, bool keep_alive,
                               const HttpRequest& request,
                               std::chrono::steady_clock::time_point start);
  void shutdown();
};

void Server::Impl::bind(const std::string& address, unsigned short port) {
  error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("cannot listen on \"" + address + "\": not an IP address");
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted server bind while old sockets on the port linger in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             ec.message());
  }
}

asio::awaitable<void> Server::Impl::accept_loop() {
  // Holding self keeps Impl alive for as long as the loop runs, even after Server itself is
  // destroyed.
  auto self = shared_from_this();
  asio::steady_timer backoff(acceptor.get_executor());
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(
        asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    // A socket accepted just as shutdown begins is dropped unserved and closed when it goes out of
    // scope.
    if (stopping || ec == asio::error::operation_aborted) co_return;
    if (ec) {  // e.g. out of file descriptors: wait instead of spinning
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // The connection is registered before its coroutine starts, so both open_connections and
    // shutdown see it from the start.
    auto connection = std::make_shared<Connection>(socket.get_executor());
    {
      std::lock_guard lock(mutex);
      connections.insert(connection);
    }
    asio::co_spawn(socket.get_executor(), serve(std::move(socket), connection), asio::detached);
  }
}

asio::awaitable<bool> Server::Impl::answer(beast::tcp_stream& stream, HttpResponse response,
                                           bool keep_alive, const HttpRequest& request,
                                           std::chrono::steady_clock::time_point start) {
  const int status = response.status;
  const std::string note = std::move(response.log_note);
  // During shutdown keep-alive is off, so the client is told the connection will close and the
  // serve loop then ends.
  auto message = to_message(std::move(response), keep_alive && !stopping);
  error_code ec;
  stream.expires_after(kWriteTimeout);
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  log_line(request_log_text(
      request.method, request.path, status, std::chrono::steady_clock::now() - start,
      ec ? (note.empty() ? "reply not delivered" : note + "; reply not delivered") : note));
  // A false result ends the serve loop: the write failed or the connection is not kept alive.
  co_return !ec && message.keep_alive();
}

asio::awaitable<void> Server::Impl::serve(tcp::socket socket,
                                          std::shared_ptr<Connection> connection) {
  auto self = shared_from_this();
  error_code ec;
  // remote_endpoint fails once the peer has already gone, and the log then shows "?".
  const auto peer = socket.remote_endpoint(ec);
  const std::string client_address = ec ? std::string("?") : peer.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  connection->stream = &stream;
  beast::flat_buffer buffer;
  // The buffer lives across requests, so bytes read past one request, such as a pipelined next
  // one, are parsed as that next request.
  for (bool keep_going = true; keep_going && !stopping;) {
    Parser parser;
    parser.header_limit(kMaxHeaderBytes);
    // A new parser for each request, because a Beast parser reads one message only.
    parser.body_limit(service.settings().max_body_bytes);
    connection->idle = true;
    stream.expires_after(kReadTimeout);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    connection->idle = false;
    const auto start = std::chrono::steady_clock::now();
    if (!ec && wants_continue(parser)) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) {
      stream.expires_after(kReadTimeout);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
    }
    // The body was left unread, so after the 413 the connection cannot carry another request;
    // discard_rest drains it so the client can read the refusal.
    if (ec == http::error::body_limit) {
      const auto request = from_header(parser, client_address);
      co_await answer(stream, service.refuse(request, 413, "The request is too large."), false,
                      request, start);
      co_await discard_rest(stream);
      break;
    }
    if (ec) {
      if (malformed_request(ec)) {
        // The header could not be read, so method and path are unknown and logged as "?".
        HttpRequest request{"?", "?", {}, {}, {}, client_address, {}};
        co_await answer(stream, service.refuse(request, 400, "The request could not be read."),
                        false, request, start);
        co_await discard_rest(stream);
      }
      // A timeout, the client leaving, or a cancel during shutdown ends the connection without any
      // reply.
      break;
    }
    auto request = from_header(parser, client_address);
    request.body = std::move(parser.get().body());
    const bool keep_alive = parser.get().keep_alive();
    // handle can run for a long time; the connection is not idle meanwhile, so shutdown lets it
    // finish.
    auto response = co_await service.handle(request);
    keep_going = co_await answer(stream, std::move(response), keep_alive, request, start);
  }
  // stream is local to this coroutine, so the pointer is cleared before it goes; shutdown
  // handlers, which run on the same strand, then see null. The erase comes last, so
  // open_connections reaches zero only after the socket is shut.
  connection->stream = nullptr;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::lock_guard lock(mutex);
  connections.erase(connection);
}

void Server::Impl::shutdown() {
  stopping = true;
  // The acceptor is closed on its own strand, where accept_loop runs; the pending accept then ends
  // with operation_aborted.
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor.close(ignored);
  });
  std::lock_guard lock(mutex);
  for (const auto& connection : connections) {
    // Each check runs on the connection's strand, so idle and stream are read in step with serve;
    // cancel ends the pending header read and with it the loop.
    asio::post(connection->strand, [connection] {
      if (connection->idle && connection->stream) connection->stream->cancel();
    });
  }
}

Server::Server(asio::io_context& io, Service& service)
    : impl_(std::make_shared<Impl>(io, service)) {
  // Binding in the constructor makes a bad address throw from construction and gives port() a
  // value before start.
  impl_->bind(service.settings().listen_address, service.settings().port);
}

Server::~Server() = default;

// Reports the port actually bound, which the system chooses when the configured port is 0.
unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::start() {
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
}

void Server::shutdown() { impl_->shutdown(); }

size_t Server::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace nudo::backend
