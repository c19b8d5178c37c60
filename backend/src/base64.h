#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nudo::backend {

// Standard alphabet, padded, no whitespace. Anything else is rejected.
std::optional<std::string> decode_base64(std::string_view text);

// URL-safe alphabet without padding, as JSON Web Tokens use it.
std::optional<std::string> decode_base64url(std::string_view text);
std::string encode_base64url(std::string_view bytes);

}  // namespace nudo::backend
