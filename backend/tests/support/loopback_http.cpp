#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <stdexcept>

namespace nudo::backend::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Header names are stored in lowercase, so header() lookups need lowercase names; a repeated
// header keeps its last value.
template <typename Fields>
std::map<std::string, std::string> header_map(const Fields& fields) {
  std::map<std::string, std::string> headers;
  for (const auto& field : fields) {
    headers[lower(std::string(field.name_string()))] = std::string(field.value());
  }
  return headers;
}

// A missing header and an empty one both come back as an empty string.
std::string find_header(const std::map<std::string, std::string>& headers,
                        const std::string& name) {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
  return find_header(headers, name);
}
std::string ClientReply::header(const std::string& name) const {
  return find_header(headers, name);
}

// Held through a shared_ptr that each I/O thread also copies.
struct LoopbackServer::Impl {
  explicit Impl(Handler h)
      : handler(std::move(h)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {}

  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> received;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      // Each connection gets its own strand, so its coroutine never runs on two threads at once.
      auto socket = co_await acceptor.async_accept(asio::make_strand(io),
                                                   asio::redirect_error(asio::use_awaitable, ec));
      // Accepting stops at the first error, such as the io_context stopping.
      if (ec) co_return;
      asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  // Frames hold no reference to the server: one stopped mid-reply is destroyed with the
  // io_context, and nothing outlives the LoopbackServer.
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      http::request_parser<http::string_body> parser;
      // Raised far above Beast's default body limit so large bodies are recorded rather than
      // refused.
      parser.body_limit(64 * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      // A read error or a closed connection ends this connection's loop.
      if (ec) co_return;
      const auto& message = parser.get();
      ReceivedRequest request{std::string(message.method_string()), std::string(message.target()),
                              header_map(message), message.body()};
      {
        std::lock_guard lock(mutex);
        received.push_back(request);
      }
      // The handler runs without the lock and may run on several threads at once.
      const ScriptedReply reply = handler(request);
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), reply.delay);
        // An error from the timer is ignored and the reply still follows.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // Returning drops the stream, closing the connection with no reply sent.
      if (reply.hang_up) co_return;
      // 11 means HTTP/1.1.
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      response.set(http::field::content_type, "application/json");
      response.body() = reply.body;
      // The connection stays open only if the request asked for keep-alive.
      response.keep_alive(message.keep_alive());
      response.prepare_payload();
      co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !response.keep_alive()) co_return;
    }
  }
};

LoopbackServer::LoopbackServer(Handler handler, unsigned threads)
    : impl_(std::make_shared<Impl>(std::move(handler))) {
  // The port is known as soon as the acceptor is bound, before any thread runs.
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([impl = impl_] { impl->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  // Stopping makes every run() return, so the joins finish even with connections still open.
  impl_->io.stop();
  for (auto& thread : threads_) thread.join();
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Sends one request and waits for the whole reply; any connect, write or read failure returns a
// default ClientReply.
ClientReply http_request(unsigned short port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  error_code ec;
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  // Blocking calls ignore the stream's expiry; a socket timeout keeps a broken server from
  // hanging the test.
  const timeval limit{30, 0};
  ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // prepare_payload sets Content-Length, so a POST with an empty body still sends a length of 0.
  if (!body.empty() || method == "POST") request.prepare_payload();
  // Writing and reading on the raw socket is blocking, so the receive timeout set above bounds the
  // read.
  http::write(stream.socket(), request, ec);
  if (ec) return {};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream.socket(), buffer, parser, ec);
  if (ec) return {};
  return {static_cast<int>(parser.get().result_int()), header_map(parser.get()),
          parser.get().body()};
}

// A blocking socket with a 30-second receive timeout; a failed connect throws.
RawConnection::RawConnection(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const timeval limit{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(const std::string& bytes) {
  // send may write only part of the buffer, so it loops; MSG_NOSIGNAL keeps a closed peer from
  // raising SIGPIPE, and an error just stops sending.
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Returns everything up to and including the delimiter and keeps the rest in pending_ for the next
// call; when the peer closes or the read times out it returns whatever is buffered, which may lack
// the delimiter.
std::string RawConnection::read_until(const std::string& delimiter) {
  for (;;) {
    if (const auto end = pending_.find(delimiter); end != std::string::npos) {
      std::string head = pending_.substr(0, end + delimiter.size());
      pending_.erase(0, end + delimiter.size());
      return head;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::exchange(pending_, {});
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

// Binds a loopback port chosen by the system without listening, so connections to port_ are
// refused while the port stays bound.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace nudo::backend::testing
