#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "url.h"

namespace boost::asio::ssl {
class context;
}

namespace nudo::backend {

struct OutgoingRequest {
  std::string method;
  Url url;
  std::string target;  // path and query on that host
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct CallLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;  // resolving, connecting, sending and reading together
  size_t max_reply_bytes = 8 * 1024 * 1024;
};

struct IncomingReply {
  enum class Failure { kNone, kUnreachable, kTimeout, kBroken };
  Failure failure = Failure::kNone;
  int status = 0;
  std::string body;
};

const char* describe(IncomingReply::Failure failure);

// One request on a fresh connection; TLS (verified against the system's trust store) for
// https addresses. Never throws and never outlives `limits.total`.
boost::asio::awaitable<IncomingReply> call(OutgoingRequest request, CallLimits limits,
                                           boost::asio::ssl::context& tls);

}  // namespace nudo::backend
