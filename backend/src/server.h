#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

namespace nudo::backend {

class Service;

// Accepts HTTP/1.1 connections and hands each request to the service.
class Server {
 public:
  // Binds at once, so a taken port fails here; throws std::runtime_error with the reason.
  Server(boost::asio::io_context& io, Service& service);
  ~Server();

  unsigned short port() const;
  void start();

  // From any thread: stops accepting, lets requests in flight finish and closes idle
  // connections. The io_context runs out of work once the last reply is written.
  void shutdown();
  size_t open_connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace nudo::backend
