/*
 * Tests where overlays are placed: below a caret, or over an element with a strip above it.
 * Coordinates saturate at the int32 limits instead of wrapping.
 */
#include <gtest/gtest.h>

#include <limits>

#include "nudo/placement.h"

namespace nudo {
namespace {

constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
constexpr auto kMax = std::numeric_limits<std::int32_t>::max();

TEST(Placement, OverlaySitsBelowTheCaret) {
  struct Case {
    CaretInfo caret;
    Position expected;
  };
  // The overlay's y is caret y plus height plus 8, with x unchanged: 200 + 20 + 8 = 228, and -50 +
  // 40 + 8 = -2.
  const Case cases[] = {
      {{100, 200, 20, "a"}, {100, 228}},       {{100, 200, 16, "a"}, {100, 224}},
      {{-1900, -50, 40, "a"}, {-1900, -2}},  // monitor left of and above the primary
      {{0, kMax - 10, 16, "a"}, {0, kMax}},  // saturates instead of wrapping
      {{kMin, kMax, kMax, "a"}, {kMin, kMax}},
  };
  for (const auto& c : cases) EXPECT_EQ(caret_overlay_position(c.caret), c.expected);
}

TEST(Placement, OverlayCoversTheElementWithAStripAbove) {
  struct Case {
    ElementInfo element;
    OverlayRect expected;
  };
  // The strip adds 26 above, so y 400 gives 374 and height 30 gives 56. Sizes are clamped to at
  // least 1, and kMin + 5 - 26 saturates to kMin.
  const Case cases[] = {
      {{"", "Button", 300, 400, 120, 30, {}}, {{300, 374}, {120, 56}}},
      {{"", "Button", 5, 10, 8, 8, {}}, {{5, -16}, {8, 34}}},  // strip above the screen's top
      {{"", "Button", -300, 0, 1, 1, {}}, {{-300, -26}, {1, 27}}},
      {{"", "Button", 0, 0, 0, -100, {}}, {{0, -26}, {1, 1}}},  // sizes never below 1
      {{"", "Button", 0, kMin + 5, 10, kMax, {}}, {{0, kMin}, {10, std::uint32_t(kMax)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(element_overlay_rect(c.element), c.expected);
}

}  // namespace
}  // namespace nudo
