// Load benchmark of nudo-backend on loopback: many concurrent suggestions against a slow fake
// model, and the rate at which malformed requests are turned away. Every figure is printed next
// to a reference measured in the same run.
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/backend_process.h"
#include "support/loopback_http.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using nudo::backend::testing::BackendProcess;
using nudo::backend::testing::LoopbackServer;
using nudo::backend::testing::ReceivedRequest;
using nudo::backend::testing::ScriptedReply;

// Every fake model reply waits this long, so every latency figure below is reported with this
// delay subtracted.
constexpr auto kModelDelay = std::chrono::milliseconds(1000);
constexpr int kConcurrent = 1000;
constexpr auto kFloodDuration = std::chrono::seconds(3);
// Both flood runs open this many keep-alive connections. The request cap is counted across all of
// them together and ends a run early on a very fast machine.
constexpr int kFloodConnections = 32;
constexpr long kFloodRequestCap = 500'000;

struct Options {
  std::string executable = NUDO_BACKEND_EXECUTABLE;
};

// Raises the soft open-file limit to the hard limit, since a thousand concurrent client sockets
// plus the backend's side can exceed a common default of 1024.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Reads a field such as "VmHWM:   20480 kB" from /proc; stol skips the spaces and stops at " kB",
// giving 20480. Answers -1 when the field is absent.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The question text carries the request id, so the echoed answer shows which request a reply
// belongs to.
std::string question_body(int id) {
  return json{
      {"messages", json::array({{{"role", "user"}, {"content", "q" + std::to_string(id)}}})},
      {"appName", "bench"},
      {"fieldName", ""},
      {"fieldType", ""},
      {"fieldText", ""}}
      .dump();
}

// The fake model answers each question with its own text so replies can be matched up.
ScriptedReply echo_model(const ReceivedRequest& request) {
  // Takes the content of the last message, so "q7" becomes "answer to q7", which one_suggestion
  // compares against.
  const json body = json::parse(request.body);
  const std::string question = body["messages"].back()["content"];
  const json reply{
      {"choices",
       json::array(
           {{{"message", {{"role", "assistant"}, {"content", "answer to " + question}}}}})}};
  // The delay field makes the loopback server hold this reply for kModelDelay before sending it.
  return ScriptedReply{200, reply.dump(), kModelDelay};
}

struct Outcome {
  bool correct = false;
  double seconds = 0;
};

// Records elapsed time even when writing or reading fails. correct is set only for a 200 reply
// whose suggestion matches this id.
asio::awaitable<void> one_suggestion(tcp::endpoint backend, int id, Outcome& outcome) {
  const auto start = Clock::now();
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  error_code ec;
  // The 60-second expiry bounds every operation on the stream, so a stalled backend cannot leave
  // io.run waiting forever.
  stream.expires_after(std::chrono::seconds(60));
  co_await stream.async_connect(backend, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  http::request<http::string_body> request{http::verb::post, "/suggest", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = question_body(id);
  request.prepare_payload();
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!ec)
    co_await http::async_read(stream, buffer, response,
                              asio::redirect_error(asio::use_awaitable, ec));
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (ec || response.result_int() != 200) co_return;
  // Parsing with exceptions off turns a malformed body into a discarded value, which fails
  // is_object instead of aborting the run.
  const json reply = json::parse(response.body(), nullptr, false);
  outcome.correct =
      reply.is_object() && reply.value("suggestion", "") == "answer to q" + std::to_string(id);
}

std::vector<Outcome> suggestions(tcp::endpoint backend, int count) {
  asio::io_context io;
  // The vector is sized before any coroutine starts and never grows, so the Outcome references
  // handed to the coroutines stay valid.
  std::vector<Outcome> outcomes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(io, one_suggestion(backend, i, outcomes[static_cast<size_t>(i)]),
                   asio::detached);
  }
  // One thread runs every coroutine; the requests are concurrent because each one suspends while
  // waiting on its socket.
  io.run();
  return outcomes;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  // Picks the value at the rounded rank: with 1000 values, 0.5 gives index 500 and 0.99 gives 0.99
  // × 999 + 0.5 = 989.51, so index 989.
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Keep-alive connections sending the same request back to back until the time is up.
asio::awaitable<void> flood_connection(tcp::endpoint backend,
                                       http::request<http::string_body> request,
                                       int expected_status, Clock::time_point until,
                                       std::atomic<long>& answered, std::atomic<long>& wrong) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  error_code ec;
  co_await stream.async_connect(backend, asio::redirect_error(asio::use_awaitable, ec));
  // The buffer is kept across iterations because a read can take in bytes of the next reply, and
  // those must be read again.
  beast::flat_buffer buffer;
  // Each loop checks the shared counters, so all connections stop once their total reaches
  // kFloodRequestCap.
  while (!ec && Clock::now() < until && answered < kFloodRequestCap) {
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    http::response<http::string_body> response;
    if (!ec)
      co_await http::async_read(stream, buffer, response,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ++answered;
    // Only replies actually read are counted as answered; a reply whose status differs from the
    // expected one is also counted as wrong.
    if (response.result_int() != static_cast<unsigned>(expected_status)) ++wrong;
  }
}

struct FloodResult {
  double per_second = 0;
  long wrong = 0;
};

FloodResult flood(tcp::endpoint backend, http::verb verb, const std::string& body,
                  int expected_status) {
  http::request<http::string_body> request{verb, "/suggest", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::origin, "nudo://localhost");
  // OPTIONS with an Origin and Access-Control-Request-Method is a CORS preflight. The POST body is
  // cut off after the opening bracket, so it is invalid JSON.
  if (verb == http::verb::options) request.set(http::field::access_control_request_method, "POST");
  if (verb == http::verb::post) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  asio::io_context io;
  std::atomic<long> answered{0}, wrong{0};
  const auto start = Clock::now();
  for (int i = 0; i < kFloodConnections; ++i) {
    asio::co_spawn(io,
                   flood_connection(backend, request, expected_status, start + kFloodDuration,
                                    answered, wrong),
                   asio::detached);
  }
  io.run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The rate divides by the time actually spent, which includes replies still in flight when the
  // deadline passed.
  return {static_cast<double>(answered) / seconds, wrong.load()};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc > 1) options.executable = argv[1];
  raise_descriptor_limit();
  // One server thread is enough for the thousand delayed replies, because the loopback server does
  // not hold a thread while it waits.
  LoopbackServer model(echo_model, 1);
  BackendProcess backend(options.executable,
                         {"--port", "0", "--model-url", model.url() + "/v1", "--model", "bench",
                          "--rate-per-address", "0", "--rate-per-user", "0"},
                         {});
  // The backend is started with port 0, and the port it actually uses is taken from this log line;
  // an empty match means it never started listening.
  const std::string port = backend.wait_for(R"(listening on 127\.0\.0\.1:(\d+))");
  if (port.empty()) {
    std::fprintf(stderr, "nudo-backend did not start:\n%s\n", backend.log().c_str());
    return 1;
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(std::stoi(port)));
  const double delay = std::chrono::duration<double>(kModelDelay).count();

  // Reference: one request alone.
  const auto alone = suggestions(endpoint, 1).at(0);
  // VmHWM is the peak resident size, so this reading after the single request is the baseline that
  // the burst's peak is compared with.
  const long idle_kib = status_kib(backend.pid(), "VmHWM");
  const auto start = Clock::now();
  const auto outcomes = suggestions(endpoint, kConcurrent);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak_kib = status_kib(backend.pid(), "VmHWM");

  std::vector<double> added_ms;
  long correct = 0;
  for (const auto& outcome : outcomes) {
    correct += outcome.correct;
    // Added latency is the time beyond the model delay: a request taking 1.0042 s adds 4.2 ms.
    added_ms.push_back((outcome.seconds - delay) * 1000.0);
  }
  const double alone_ms = (alone.seconds - delay) * 1000.0;
  std::printf("fake model delay per request:        %.0f ms\n", delay * 1000);
  std::printf(
      "%d concurrent suggestions:         %ld answered correctly, all done in %.2f s "
      "(%.2fx the model delay)\n",
      kConcurrent, correct, wall, wall / delay);
  std::printf("added latency, one request alone:    %.2f ms\n", alone_ms);
  std::printf("added latency under load, p50 / p99: %.1f ms / %.1f ms (%.1fx / %.1fx alone)\n",
              percentile(added_ms, 0.5), percentile(added_ms, 0.99),
              percentile(added_ms, 0.5) / std::max(alone_ms, 0.01),
              percentile(added_ms, 0.99) / std::max(alone_ms, 0.01));
  std::printf(
      "backend peak memory:                 %.1f MiB idle, %.1f MiB after the burst "
      "(%.1f KiB per concurrent request)\n",
      idle_kib / 1024.0, peak_kib / 1024.0, static_cast<double>(peak_kib - idle_kib) / kConcurrent);

  // The preflight rate is the reference for the backend's request handling, so the rejection rate
  // is printed as a multiple of it.
  const auto preflights = flood(endpoint, http::verb::options, "", 204);
  const auto rejected = flood(endpoint, http::verb::post, "{\"messages\": [", 400);
  std::printf("CORS preflights answered:            %.0f /s (reference)\n", preflights.per_second);
  std::printf(
      "bad-JSON requests rejected (400):    %.0f /s (%.2fx the preflight rate), %ld wrong "
      "statuses\n",
      rejected.per_second, rejected.per_second / preflights.per_second,
      rejected.wrong + preflights.wrong);

  backend.signal(SIGTERM);
  backend.wait_exit();
  // Reading the log only after wait_exit ensures every request line the backend wrote is included.
  const std::string log = backend.log();  // complete once the process has exited
  // The backend's own view: its log times each request from its header to the reply written.
  std::vector<double> inside_ms;
  const std::regex timed(R"(POST /suggest 200 ([0-9.]+)ms)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), timed); it != std::sregex_iterator();
       ++it) {
    // The backend's own timing also includes the model delay, so the same delay is subtracted
    // here.
    inside_ms.push_back(std::stod((*it)[1].str()) - delay * 1000.0);
  }
  if (!inside_ms.empty()) {
    std::printf(
        "same, timed inside the backend:      %.1f ms / %.1f ms (header read to reply "
        "written, model delay subtracted; %zu requests)\n",
        percentile(inside_ms, 0.5), percentile(inside_ms, 0.99), inside_ms.size());
  }

  // The exit status is 0 only when all 1000 answers were correct and every bad-JSON request got
  // 400; wrong preflight statuses are printed but do not change it.
  return correct == kConcurrent && rejected.wrong == 0 ? 0 : 1;
}
