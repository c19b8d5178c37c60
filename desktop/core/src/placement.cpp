/*
 * Computes where overlay windows go from positions reported for the caret or a UI element, adding
 * in 64 bits and clamping so extreme coordinates saturate at the int32 limits instead of wrapping.
 */
#include "nudo/placement.h"

#include <algorithm>
#include <limits>

namespace nudo {
namespace {

// Coordinates come from other processes; extreme values must not overflow.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Position caret_overlay_position(const CaretInfo& caret) {
  // The overlay sits below the caret at y plus the caret height plus kCaretGap.
  return {caret.x, saturating_add(caret.y, std::int64_t{caret.height} + kCaretGap)};
}

OverlayRect element_overlay_rect(const ElementInfo& element) {
  // The rectangle grows upward by kLabelStrip to make room for the label, and widths or heights
  // under 1 (negatives would wrap in the unsigned cast) become 1.
  const std::int32_t height = saturating_add(element.height, kLabelStrip);
  return {
      {element.x, saturating_add(element.y, -kLabelStrip)},
      {static_cast<std::uint32_t>(std::max(element.width, 1)),
       static_cast<std::uint32_t>(std::max(height, 1))},
  };
}

}  // namespace nudo
