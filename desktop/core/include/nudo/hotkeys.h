// System-wide keyboard shortcuts. Each platform folder implements HotKeys.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "nudo/error.h"

namespace nudo {

// A parsed shortcut text such as "Alt+Shift+G": modifiers and one letter or digit.
struct Shortcut {
  bool alt = false;
  bool shift = false;
  bool control = false;
  bool super = false;
  char key = 0;  // 'A'..'Z' or '0'..'9'
  bool operator==(const Shortcut&) const = default;
};

// Modifier names are matched without case; nothing when the text is not such a shortcut.
std::optional<Shortcut> parse_shortcut(std::string_view text);

class HotKeys {
 public:
  using Handler = std::function<void()>;
  virtual ~HotKeys() = default;

  // Registers the shortcut for good. Fails when the text cannot be parsed or another program
  // holds the combination. One physical press calls on_press once, on the UI thread.
  virtual Status register_hotkey(std::string_view shortcut, Handler on_press) = 0;
};

}  // namespace nudo
