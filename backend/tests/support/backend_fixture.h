#pragma once

#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

#include "server.h"
#include "service.h"
#include "settings.h"

namespace nudo::backend::testing {

// The service and its HTTP server in this process, on a free loopback port.
class RunningBackend {
 public:
  explicit RunningBackend(Settings settings, unsigned threads = 2)
      : service_(with_free_port(std::move(settings))), server_(io_, service_) {
    server_.start();
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RunningBackend() {
    server_.shutdown();
    for (auto& thread : threads_) thread.join();
  }

  unsigned short port() const { return server_.port(); }

 private:
  static Settings with_free_port(Settings settings) {
    settings.listen_address = "127.0.0.1";
    settings.port = 0;
    return settings;
  }

  // Members initialize in declaration order, so io_ and service_ exist before server_ takes them.
  boost::asio::io_context io_;
  Service service_;
  Server server_;
  std::vector<std::thread> threads_;
};

}  // namespace nudo::backend::testing
