#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nudo::backend {

// An http:// or https:// address, split for connecting.
struct Url {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string path;  // without a trailing slash; "" for the root

  std::string host_header() const;
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace nudo::backend
