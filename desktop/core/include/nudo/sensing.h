// What the core asks the operating system about the application in front. Each platform folder
// implements this; tests use a fake. Every call answers a value or nothing and never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nudo/placement.h"
#include "nudo/records.h"
#include "nudo/screenshot.h"

namespace nudo {

inline constexpr const char* kUnknownProcess = "unknown";

// A rectangle on the screen, physical pixels, right and bottom exclusive.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Pixels of a screen area: 4 bytes a pixel in the order blue, green, red, unused; top-down.
struct BgrxImage {
  ImageSize size;
  std::vector<std::uint8_t> pixels;
};

class Sensing {
 public:
  virtual ~Sensing() = default;

  // The executable base name of the process that owns the front window, or "unknown".
  virtual std::string foreground_process_name() = 0;
  virtual std::optional<std::string> process_name_for_pid(std::uint32_t pid) = 0;

  virtual std::optional<CaretInfo> locate_caret() = 0;
  virtual std::optional<ElementInfo> focused_element_info() = 0;
  virtual std::optional<ElementInfo> element_info_at(std::int32_t x, std::int32_t y) = 0;
  virtual std::optional<Position> cursor_position() = 0;

  // The capture source: the front window's outer rectangle, and the pixels of a screen area.
  virtual std::optional<ScreenRect> foreground_window_rect() = 0;
  virtual std::optional<BgrxImage> capture_screen_area(const ScreenRect& area) = 0;
};

// Captures the front window and runs it through the screenshot pipeline: Base64 JPEG or nothing.
std::optional<std::string> capture_foreground_window(Sensing& sensing);

}  // namespace nudo
