/*
 * Captures the front window only when its rectangle has sane sides, then hands the pixels to the
 * screenshot pipeline.
 */
#include <cstdint>

#include "nudo/sensing.h"

namespace nudo {

std::optional<std::string> capture_foreground_window(Sensing& sensing) {
  const auto rect = sensing.foreground_window_rect();
  if (!rect) return std::nullopt;
  // The subtraction is done in 64 bits so extreme coordinates cannot overflow: left INT32_MIN and
  // right INT32_MAX give 4294967295, which the limit check then rejects.
  const std::int64_t width = std::int64_t{rect->right} - rect->left;
  const std::int64_t height = std::int64_t{rect->bottom} - rect->top;
  const auto within_limits = [](std::int64_t side) {
    return side >= kMinCaptureSide && side <= kMaxCaptureSide;
  };
  // Checked before capturing so an absurd rectangle never allocates anything.
  if (!within_limits(width) || !within_limits(height)) return std::nullopt;

  const auto image = sensing.capture_screen_area(*rect);
  // An image whose size differs from the requested rectangle is rejected, so the encoder never
  // reads pixels under the wrong dimensions.
  if (!image || image->size != ImageSize{static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height)}) {
    return std::nullopt;
  }
  return encode_screenshot(image->size, image->pixels);
}

}  // namespace nudo
