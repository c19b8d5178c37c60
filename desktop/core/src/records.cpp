/*
 * Serialises element, caret, goal-context and allow-list records to single-line JSON with keys in
 * insertion order, and parses an allow list from text. Parsing first rejects a byte-order mark and
 * invalid UTF-8. It then counts top-level "processes" keys through the parser callback. Finally
 * allowlist_from_value accepts either an object holding a "processes" string array or a
 * one-element array wrapping such an array.
 */
#include "nudo/records.h"

#include <nlohmann/json.hpp>

#include "nudo/text.h"

namespace nudo {
namespace {

using ordered_json = nlohmann::ordered_json;

// Text from other applications may not be valid UTF-8; replace rather than fail.
std::string dump(const ordered_json& value) {
  // Indent -1 gives one line, false keeps non-ASCII as raw UTF-8, and the replace handler turns
  // invalid bytes into U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json element_value(const ElementInfo& e) {
  ordered_json j;
  j["name"] = e.name;
  j["control_type"] = e.control_type;
  j["x"] = e.x;
  j["y"] = e.y;
  j["width"] = e.width;
  j["height"] = e.height;
  // Missing text is written as JSON null rather than omitted, so every element object carries the
  // same seven keys.
  j["text"] = e.text ? ordered_json(*e.text) : ordered_json(nullptr);
  return j;
}

ordered_json optional_element_value(const std::optional<ElementInfo>& e) {
  return e ? element_value(*e) : ordered_json(nullptr);
}

bool is_string_array(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

}  // namespace

std::string to_json(const ElementInfo& element) { return dump(element_value(element)); }

std::string to_json(const std::optional<ElementInfo>& element) {
  return dump(optional_element_value(element));
}

std::string to_json(const CaretInfo& caret) {
  ordered_json j;
  j["x"] = caret.x;
  j["y"] = caret.y;
  j["height"] = caret.height;
  j["process_name"] = caret.process_name;
  return dump(j);
}

std::string to_json(const GoalContext& context) {
  ordered_json j;
  j["process_name"] = context.process_name;
  j["allowed"] = context.allowed;
  j["element"] = optional_element_value(context.element);
  j["has_screenshot"] = context.has_screenshot;
  return dump(j);
}

std::string to_json(const AllowList& list) {
  ordered_json j;
  j["processes"] = list.processes;
  return dump(j);
}

std::optional<AllowList> allowlist_from_value(const nlohmann::json& value) {
  const nlohmann::json* names = nullptr;
  if (value.is_object()) {
    // Other keys are ignored; a missing "processes" leaves names null and rejects the input.
    if (auto it = value.find("processes"); it != value.end()) names = &*it;
  } else if (value.is_array() && value.size() == 1) {
    names = &value.front();
  }
  // A single non-string entry, such as a number, rejects the whole list rather than being skipped.
  if (names == nullptr || !is_string_array(*names)) return std::nullopt;
  return AllowList{names->get<std::vector<std::string>>()};
}

std::optional<AllowList> allowlist_from_json(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // The parser would skip a byte-order mark; the file format does not allow one.
  if (text.starts_with(kByteOrderMark) || !is_valid_utf8(text)) return std::nullopt;

  // The parser keeps the last of repeated keys; the format rejects a repeated "processes".
  int processes_keys = 0;
  auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 is the outermost object, so a nested key such as {"extra":{"processes":1}} is not
    // counted.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "processes") {
      ++processes_keys;
    }
    return true;
  };
  // With exceptions off, syntax errors, trailing text and truncated input all yield a discarded
  // value instead of throwing.
  auto value = nlohmann::json::parse(text, count_keys, /*allow_exceptions=*/false);
  if (value.is_discarded() || processes_keys > 1) return std::nullopt;
  return allowlist_from_value(value);
}

}  // namespace nudo
