/*
 * Entry point that reads settings from the arguments and the environment, then runs the server on
 * one io_context shared by a pool of threads. SIGTERM or SIGINT makes the server stop accepting,
 * then polls its open connection count every 50 ms. When the count reaches zero nothing is left
 * queued and io.run returns everywhere; once kDrainLimit has passed, the context is stopped
 * outright. The process exits with 0 after a run or --help, 2 on bad settings and 1 on any other
 * exception.
 */
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "request_log.h"
#include "server.h"
#include "service.h"
#include "settings.h"

namespace {

namespace asio = boost::asio;
using namespace nudo::backend;

// Requests still running this long after SIGTERM are abandoned.
constexpr auto kDrainLimit = std::chrono::seconds(120);
constexpr auto kDrainPoll = std::chrono::milliseconds(50);

// Every waiting request holds two sockets (client and model); lift the soft limit to the hard one.
void raise_descriptor_limit() {
  // A failed setrlimit is ignored, and the server runs with the soft limit it had.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void wait_for_drain(std::shared_ptr<asio::steady_timer> timer, Server& server,
                    std::chrono::steady_clock::time_point give_up, asio::io_context& io) {
  // With no connections left the timer is not re-armed, so the context runs out of work and every
  // thread's io.run returns.
  if (server.open_connections() == 0) return;
  if (std::chrono::steady_clock::now() >= give_up) {
    log_line("stopping with requests still open");
    io.stop();
    return;
  }
  timer->expires_after(kDrainPoll);
  // The handler's copy of the shared timer keeps it alive between polls; the error code is ignored
  // because each wakeup just checks again.
  timer->async_wait([timer, &server, give_up, &io](const boost::system::error_code&) {
    wait_for_drain(timer, server, give_up, io);
  });
}

int run(const Settings& settings) {
  raise_descriptor_limit();
  asio::io_context io;
  Service service(settings);
  Server server(io, service);
  server.start();

  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    // An error means the wait was cancelled rather than a signal arriving, so nothing is stopped.
    if (ec) return;
    log_line("stopping: finishing requests in flight");
    server.shutdown();
    wait_for_drain(std::make_shared<asio::steady_timer>(io), server,
                   std::chrono::steady_clock::now() + kDrainLimit, io);
  });

  log_line("nudo-backend listening on " + settings.listen_address + ":" +
           std::to_string(server.port()) + "; " + describe_settings(settings));
  // A setting of 0 means one thread per hardware thread, at least one because hardware_concurrency
  // may report 0. The main thread counts as one, so 4 threads means 3 workers plus main.
  const unsigned threads =
      settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  log_line("stopped");
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  // Ignores SIGPIPE so that writing to a socket the peer has closed returns an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Settings settings;
  try {
    // An unset variable reads as an empty string, so parse_settings cannot tell unset from empty.
    const auto environment = [](const std::string& name) {
      const char* value = std::getenv(name.c_str());
      return value ? std::string(value) : std::string();
    };
    if (parse_settings(argc, argv, environment, settings) == ParseOutcome::kHelp) {
      std::cout << settings_help();
      return EXIT_SUCCESS;
    }
    return run(settings);
  } catch (const SettingsError& error) {
    std::cerr << "nudo-backend: " << error.what() << " (see --help)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "nudo-backend: " << error.what() << "\n";
    return 1;
  }
}
