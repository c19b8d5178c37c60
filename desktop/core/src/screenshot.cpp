/*
 * Turns a captured image of 4-byte blue-green-red-unused pixels into base64 JPEG text. It checks
 * the capture size and buffer length, and caps the width at kMaxOutputWidth with a proportional
 * height. Rows are then fed to the encoder either copied straight from the capture or produced one
 * at a time by the resampler. encode_jpeg_rgb feeds packed 3-byte RGB rows the same way, and
 * base64_encode writes padded standard base64.
 */
#include "nudo/screenshot.h"

#include <algorithm>
#include <cstring>

#include "jpeg_writer.h"
#include "triangle_resize.h"

namespace nudo {
namespace {

constexpr std::size_t kBgrxBytes = 4;

std::size_t pixel_count(ImageSize size) { return std::size_t{size.width} * size.height; }

}  // namespace

bool capture_size_allowed(ImageSize size) {
  const auto in_range = [](std::uint32_t side) {
    return side >= kMinCaptureSide && side <= kMaxCaptureSide;
  };
  return in_range(size.width) && in_range(size.height);
}

ImageSize output_size(ImageSize capture) {
  // A capture no wider than the limit keeps its size whatever its height, so only width triggers
  // scaling.
  if (capture.width <= kMaxOutputWidth) return capture;
  // Single precision, truncated: the sizes the backend and the tests expect.
  const float height = static_cast<float>(capture.height) * static_cast<float>(kMaxOutputWidth) /
                       static_cast<float>(capture.width);
  // A capture twice as wide as the limit gets half its height; a height truncated to 0 is raised
  // to 1.
  return {kMaxOutputWidth, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(height))};
}

std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(ImageSize size,
                                                         std::span<const std::uint8_t> rgb) {
  const std::size_t row_bytes = std::size_t{size.width} * 3;
  // Zero sides or a buffer shorter than width times 3 times height are rejected; extra bytes
  // beyond that are ignored.
  if (size.width == 0 || size.height == 0 || rgb.size() < row_bytes * size.height) {
    return std::nullopt;
  }
  return detail::encode_jpeg_rows(size.width, size.height, detail::PixelLayout::Rgb,
                                  [&](std::uint32_t y, std::uint8_t* row) {
                                    std::memcpy(row, rgb.data() + y * row_bytes, row_bytes);
                                  });
}

// The encoder reads the capture's blue-green-red-unused pixels itself (libjpeg-turbo converts
// them to YCbCr exactly as it would RGB), and the scaler works row by row, so no full-size
// 24-bit copy of the capture is ever made.
std::optional<std::vector<std::uint8_t>> screenshot_jpeg(ImageSize size,
                                                         std::span<const std::uint8_t> bgrx) {
  // Rejecting sizes outside the capture limits keeps the resampler within the tap count its
  // filters were built for.
  if (!capture_size_allowed(size) || bgrx.size() < pixel_count(size) * kBgrxBytes) {
    return std::nullopt;
  }
  const ImageSize out = output_size(size);
  const std::size_t row_bytes = std::size_t{size.width} * kBgrxBytes;
  // An unscaled capture skips the resampler and copies each source row as is.
  if (out == size) {
    return detail::encode_jpeg_rows(out.width, out.height, detail::PixelLayout::Bgrx,
                                    [&](std::uint32_t y, std::uint8_t* row) {
                                      std::memcpy(row, bgrx.data() + y * row_bytes, row_bytes);
                                    });
  }
  // The resampler keeps a view of bgrx, so it is used only within this call while the encoder
  // pulls rows.
  detail::RowResampler resampler(size.width, size.height, bgrx, out.width, out.height);
  return detail::encode_jpeg_rows(
      out.width, out.height, detail::PixelLayout::Bgrx,
      [&](std::uint32_t y, std::uint8_t* row) { resampler.row(y, row); });
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The length is rounded up to whole groups of four and prefilled with '=', so padding needs no
  // extra writes; 4 bytes give 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte writes two characters and leaves two '='; two leftover bytes write three
    // and leave one.
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> encode_screenshot(ImageSize size, std::span<const std::uint8_t> bgrx) {
  // Out-of-range sizes, short buffers and encoder failures all end as nullopt here.
  auto jpeg = screenshot_jpeg(size, bgrx);
  if (!jpeg) return std::nullopt;
  return base64_encode(*jpeg);
}

}  // namespace nudo
