// The screenshot pipeline: 32-bit BGRX pixels in, Base64 of a JPEG out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nudo {

inline constexpr std::uint32_t kMinCaptureSide = 50;
inline constexpr std::uint32_t kMaxCaptureSide = 8000;
inline constexpr std::uint32_t kMaxOutputWidth = 1400;
inline constexpr int kJpegQuality = 70;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// True when both sides lie within the capture limits.
bool capture_size_allowed(ImageSize size);

// The encoded size for a capture: unchanged up to 1400 wide, else 1400 wide and the height
// scaled in single precision, truncated, at least 1.
ImageSize output_size(ImageSize capture);

// bgrx: width*height*4 bytes, top-down rows, no padding; the fourth byte is ignored.
// Nothing when the size is outside the limits, the buffer is short, or encoding fails.
std::optional<std::string> encode_screenshot(ImageSize size, std::span<const std::uint8_t> bgrx);

// The JPEG file for the capture, before Base64.
std::optional<std::vector<std::uint8_t>> screenshot_jpeg(ImageSize size,
                                                         std::span<const std::uint8_t> bgrx);

// Encodes a top-down RGB image (3 bytes a pixel) in the fixed JPEG layout.
std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(ImageSize size,
                                                         std::span<const std::uint8_t> rgb);

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace nudo
