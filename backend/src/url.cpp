#include "url.h"

#include <algorithm>
#include <cctype>

namespace nudo::backend {
namespace {

// The five-digit cap runs before std::stoi, so stoi never sees a number it cannot hold; "0" and
// "70000" then fail the range check.
bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  const int value = std::stoi(std::string(port));
  return value > 0 && value <= 65535;
}

bool valid_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_';
  });
}

}  // namespace

// The default is compared as text: host "::1", port "8080" gives "[::1]:8080"; port "80" over http
// gives "[::1]"; "080" is kept as written.
std::string Url::host_header() const {
  const bool default_port = port == (tls ? "443" : "80");
  const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return default_port ? name : name + ":" + port;
}

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  if (text.starts_with("https://")) {
    url.tls = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "" : std::string(text.substr(slash));
  if (url.path.find_first_of("?# ") != std::string::npos) return std::nullopt;
  while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && (!rest.starts_with(":"))) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // Without a colon, substr(0, npos) keeps the whole authority as host; a second colon left in
    // the host means an unbracketed IPv6 literal, which is refused.
    const auto colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (url.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (!valid_host(url.host)) return std::nullopt;
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);
  if (!valid_port(url.port)) return std::nullopt;
  return url;
}

}  // namespace nudo::backend
