// The records that cross between native code and the pages, and their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nudo {

// A UI element as the accessibility layer describes it. Coordinates are physical screen pixels.
struct ElementInfo {
  std::string name;          // empty when unreadable
  std::string control_type;  // one of the words of control_type_word()
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 1;           // at least 1
  std::int32_t height = 1;          // at least 1
  std::optional<std::string> text;  // absent when unreadable or empty

  bool operator==(const ElementInfo&) const = default;
};

struct CaretInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t height = 16;  // never below 16
  std::string process_name;  // "unknown" when the front process cannot be named

  bool operator==(const CaretInfo&) const = default;
};

struct GoalContext {
  std::string process_name;
  bool allowed = false;
  std::optional<ElementInfo> element;
  bool has_screenshot = false;

  bool operator==(const GoalContext&) const = default;
};

struct AllowList {
  std::vector<std::string> processes;

  bool operator==(const AllowList&) const = default;
};

// Compact JSON, keys in declaration order, null for an absent optional.
std::string to_json(const ElementInfo& element);
std::string to_json(const CaretInfo& caret);
std::string to_json(const GoalContext& context);
std::string to_json(const AllowList& list);
std::string to_json(const std::optional<ElementInfo>& element);

// Reads an AllowList from JSON text in the object form {"processes": [...]} or the positional
// form [[...]]. Nothing when the text is not one of those shapes.
std::optional<AllowList> allowlist_from_json(std::string_view json_text);
std::optional<AllowList> allowlist_from_value(const nlohmann::json& value);

}  // namespace nudo
