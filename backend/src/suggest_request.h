#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_error.h"

namespace nudo::backend {

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct Screenshot {
  std::string base64_jpeg;
};

// The body of POST /suggest, checked.
struct SuggestRequest {
  std::vector<ChatMessage> messages;  // 1 to 20, the last one from the user
  std::string app_name;
  std::string field_name;
  std::string field_type;
  std::string field_text;
  bool field_text_truncated = false;
  std::optional<Screenshot> screenshot;
};

struct SuggestLimits {
  size_t max_messages = 20;
  size_t max_message_bytes = 16 * 1024;
  size_t max_app_name_bytes = 512;
  size_t max_field_name_bytes = 2048;
  size_t max_field_type_bytes = 64;
  // Longer text in the focused field is cut, not refused: a long document must not block asking.
  size_t max_field_text_bytes = 32 * 1024;
};

std::variant<SuggestRequest, ApiError> parse_suggest_request(std::string_view body,
                                                             const SuggestLimits& limits = {});

}  // namespace nudo::backend
