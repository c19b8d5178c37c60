#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nudo::backend {

// Requests and replies as the service logic sees them, free of the HTTP library's types.
struct HttpRequest {
  std::string method;
  std::string path;  // the target without its query
  std::string origin;
  std::string authorization;
  std::string access_control_request_method;
  std::string client_address;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string log_note;  // why it failed, for the request log; never secrets or bodies
};

}  // namespace nudo::backend
