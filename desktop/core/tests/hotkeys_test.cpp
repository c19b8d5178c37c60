/*
 * Tests parse_shortcut: modifier names match in any case and order and the one key is uppercased.
 * Repeated or unknown modifiers, an empty, multi-character or punctuation key, and empty text all
 * give nothing.
 */
#include "nudo/hotkeys.h"

#include <gtest/gtest.h>

namespace nudo {
namespace {

TEST(ParseShortcut, ReadsModifiersAndOneKey) {
  struct Case {
    std::string_view text;
    std::optional<Shortcut> expected;
  };
  const Case cases[] = {
      {"Alt+Shift+G", Shortcut{.alt = true, .shift = true, .key = 'G'}},
      {"shift+ALT+t", Shortcut{.alt = true, .shift = true, .key = 'T'}},
      {"Ctrl+Super+7", Shortcut{.control = true, .super = true, .key = '7'}},
      {"P", Shortcut{.key = 'P'}},
      {"Alt+Alt+G", std::nullopt},
      {"Alt+Shift+", std::nullopt},
      {"Alt+Shift+GG", std::nullopt},
      {"Hyper+G", std::nullopt},
      {"Alt+Shift+%", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_shortcut(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace nudo
