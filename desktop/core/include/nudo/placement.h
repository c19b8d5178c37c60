// Where the overlay window goes: below the caret, or around an element with a label strip.
#pragma once

#include <cstdint>

#include "nudo/records.h"

namespace nudo {

inline constexpr std::int32_t kCaretGap = 8;
inline constexpr std::int32_t kLeastCaretHeight = 16;
inline constexpr std::int32_t kLabelStrip = 26;

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const Size&) const = default;
};

struct OverlayRect {
  Position position;
  Size size;
  bool operator==(const OverlayRect&) const = default;
};

// Physical pixels; sums saturate at the limits of 32-bit integers.
Position caret_overlay_position(const CaretInfo& caret);
OverlayRect element_overlay_rect(const ElementInfo& element);

}  // namespace nudo
