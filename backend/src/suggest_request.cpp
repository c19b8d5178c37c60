/*
 * Checks the JSON body of POST /suggest and turns it into a SuggestRequest or an ApiError. Helpers
 * call refuse, which throws a private Invalid carrying the error; parse_suggest_request catches
 * it, so the first problem found decides the reply. Shape errors answer 400 and oversized fields
 * 413. The exception is the focused field's text, which is cut at a UTF-8 boundary and flagged
 * rather than refused.
 */
#include "suggest_request.h"

#include <nlohmann/json.hpp>

#include "base64.h"

namespace nudo::backend {
namespace {

using nlohmann::json;

// Thrown only inside this file and caught in parse_suggest_request.
struct Invalid {
  ApiError error;
};

[[noreturn]] void refuse(int status, std::string message) {
  throw Invalid{ApiError{status, std::move(message)}};
}

// Absent and null both read as an empty string, so callers can't tell them apart from "". A value
// longer than max_bytes is refused with 413.
std::string optional_string(const json& body, const char* key, size_t max_bytes) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) refuse(400, std::string("\"") + key + "\" must be a string.");
  auto value = it->get<std::string>();
  if (value.size() > max_bytes) refuse(413, std::string("\"") + key + "\" is too long.");
  return value;
}

// Cuts at a character boundary so the model never sees half a UTF-8 sequence.
std::string cut_utf8(std::string text, size_t max_bytes) {
  // Precondition: text is longer than max_bytes, so text[end] is in range. It steps back over
  // continuation bytes (10xxxxxx). With a limit of 5 and a two-byte character at bytes 4 and 5,
  // text[5] is a continuation byte, so end becomes 4 and the character is dropped whole.
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Only spaces, tabs, CR and LF count; an empty string is blank too.
bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The count is checked before any entry, so an over-long list is refused without reading it.
std::vector<ChatMessage> parse_messages(const json& body, const SuggestLimits& limits) {
  const auto it = body.find("messages");
  if (it == body.end() || !it->is_array()) refuse(400, "\"messages\" must be a list of messages.");
  if (it->empty()) refuse(400, "\"messages\" must hold at least one message.");
  if (it->size() > limits.max_messages) {
    refuse(413, "Too many messages: send at most " + std::to_string(limits.max_messages) + ".");
  }
  std::vector<ChatMessage> messages;
  messages.reserve(it->size());
  for (const auto& entry : *it) {
    if (!entry.is_object()) refuse(400, "Each message must be an object.");
    const auto role = entry.find("role");
    const auto content = entry.find("content");
    if (role == entry.end() || !role->is_string() || (*role != "user" && *role != "assistant")) {
      refuse(400, "Each message needs a \"role\" of \"user\" or \"assistant\".");
    }
    if (content == entry.end() || !content->is_string()) {
      refuse(400, "Each message needs a \"content\" string.");
    }
    if (content->get_ref<const std::string&>().size() > limits.max_message_bytes) {
      refuse(413, "A message is too long.");
    }
    messages.push_back({role->get<std::string>(), content->get<std::string>()});
  }
  // The list is non-empty here, so back() is valid.
  if (messages.back().role != "user") refuse(400, "The last message must be from the user.");
  if (is_blank(messages.back().content)) refuse(400, "The question is empty.");
  return messages;
}

// Checks the JPEG start-of-image marker and the first byte of the marker after it.
bool looks_like_jpeg(const std::string& bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::optional<Screenshot> parse_screenshot(const json& body) {
  const auto it = body.find("screenshot");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) refuse(400, "\"screenshot\" must be an object.");
  const auto mime = it->find("mime");
  if (mime == it->end() || *mime != "image/jpeg") {
    refuse(400, "The screenshot must have \"mime\" \"image/jpeg\".");
  }
  const auto data = it->find("data");
  if (data == it->end() || !data->is_string()) refuse(400, "The screenshot has no \"data\".");
  // Decoded only to check the image; the stored screenshot keeps the original Base64 text.
  const auto decoded = decode_base64(data->get_ref<const std::string&>());
  if (!decoded) refuse(400, "The screenshot is not valid Base64.");
  if (!looks_like_jpeg(*decoded)) refuse(400, "The screenshot is not a JPEG image.");
  return Screenshot{data->get<std::string>()};
}

SuggestRequest parse_checked(std::string_view text, const SuggestLimits& limits) {
  // Parsing without exceptions yields a discarded value for invalid JSON.
  const json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) refuse(400, "The request is not valid JSON.");
  if (!body.is_object()) refuse(400, "The request must be a JSON object.");

  SuggestRequest request;
  // Messages are checked first, so their errors are reported before those of the other fields.
  request.messages = parse_messages(body, limits);
  request.app_name = optional_string(body, "appName", limits.max_app_name_bytes);
  request.field_name = optional_string(body, "fieldName", limits.max_field_name_bytes);
  request.field_type = optional_string(body, "fieldType", limits.max_field_type_bytes);
  // Read with no limit so that a long field text is cut below rather than refused.
  request.field_text = optional_string(body, "fieldText", std::string::npos);
  if (request.field_text.size() > limits.max_field_text_bytes) {
    request.field_text = cut_utf8(std::move(request.field_text), limits.max_field_text_bytes);
    request.field_text_truncated = true;
  }
  request.screenshot = parse_screenshot(body);
  return request;
}

}  // namespace

std::variant<SuggestRequest, ApiError> parse_suggest_request(std::string_view body,
                                                             const SuggestLimits& limits) {
  try {
    return parse_checked(body, limits);
  } catch (const Invalid& invalid) {
    return invalid.error;
  }
}

}  // namespace nudo::backend
