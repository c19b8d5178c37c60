/*
 * Tests the screenshot pipeline. output_size scales a capture to at most 1400 wide,
 * screenshot_jpeg encodes BGRX pixels to JPEG, encode_screenshot wraps that in Base64, and
 * capture_foreground_window joins them with the front window's rectangle from Sensing. The helpers
 * here decode Base64, walk the JPEG marker segments to read the frame size, and decode with
 * libjpeg to sample the centre pixel. The encoder is thus checked against both its byte layout and
 * a real decoder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "fakes.h"
#include "nudo/screenshot.h"
#include "nudo/sensing.h"

namespace nudo {
namespace {

struct Bgrx {
  std::uint8_t b, g, r;
};

// Fills width × height pixels of 4 bytes each, setting the fourth byte to 0xAA so that an encoder
// reading it would show up in the output.
std::vector<std::uint8_t> solid(ImageSize size, Bgrx colour) {
  std::vector<std::uint8_t> pixels(std::size_t{size.width} * size.height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = colour.b;
    pixels[i + 1] = colour.g;
    pixels[i + 2] = colour.r;
    pixels[i + 3] = 0xAA;  // the unused byte must not matter
  }
  return pixels;
}

// Decodes standard Base64: every four characters give three bytes, and the first '=' ends the
// input.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    EXPECT_GE(v, 0) << "not in the standard alphabet: " << c;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(bits >> 16);
      out.push_back((bits >> 8) & 0xFF);
      out.push_back(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Three leftover characters hold 18 bits, whose top 16 are two bytes; two hold 12 bits, so
  // "Zg==" gives one byte, bits >> 4.
  if (count == 3) {
    out.push_back(bits >> 10);
    out.push_back((bits >> 2) & 0xFF);
  } else if (count == 2) {
    out.push_back(bits >> 4);
  }
  return out;
}

struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> body;  // after the length field
};

// The marker segments up to and including start of scan.
std::vector<Segment> header_segments(const std::vector<std::uint8_t>& jpeg) {
  // Segments begin after the two-byte start marker. Each is 0xFF, a marker byte and a big-endian
  // length that counts itself but not the marker, so the body runs from at + 4 to at + 2 + length.
  std::vector<Segment> segments;
  EXPECT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    EXPECT_EQ(jpeg[at], 0xFF);
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    segments.push_back({jpeg[at + 1], {jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length}});
    // Entropy-coded data follows the scan header without length fields, so the walk stops there.
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

// The frame body is precision, then two bytes of height and two of width, so bytes 0,200,1,44 give
// 300 by 200. Width comes first in the result, and {0, 0} is returned when no frame segment
// exists.
ImageSize jpeg_size(const std::vector<std::uint8_t>& jpeg) {
  for (const auto& s : header_segments(jpeg)) {
    if (s.marker == 0xC0) {
      return {static_cast<std::uint32_t>((s.body[3] << 8) | s.body[4]),
              static_cast<std::uint32_t>((s.body[1] << 8) | s.body[2])};
    }
  }
  return {};
}

// Decodes with libjpeg and returns the RGB pixel at the centre.
std::array<int, 3> centre_pixel(const std::vector<std::uint8_t>& jpeg) {
  // Output is requested as RGB, and one row buffer of width × 3 bytes is reused for every
  // scanline.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::vector<std::uint8_t> row(cinfo.output_width * 3);
  std::array<int, 3> centre{};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[] = {row.data()};
    // output_scanline grows inside jpeg_read_scanlines, so the middle row must be recognised
    // before the read.
    const bool is_middle = cinfo.output_scanline == cinfo.output_height / 2;
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (is_middle) {
      const std::size_t x = cinfo.output_width / 2 * 3;
      centre = {row[x], row[x + 1], row[x + 2]};
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return centre;
}

TEST(Screenshot, OutputSizes) {
  struct Case {
    ImageSize capture;
    ImageSize expected;
  };
  // Width is capped at 1400 and height scaled by the same factor, rounded down: 1080 × 1400 / 1920
  // = 787.5 gives 787, and 50 × 1400 / 8000 = 8.75 gives 8. Narrower captures keep their size.
  const Case cases[] = {
      {{1400, 900}, {1400, 900}},  {{1401, 1000}, {1400, 999}}, {{8000, 50}, {1400, 8}},
      {{50, 50}, {50, 50}},        {{2800, 50}, {1400, 25}},    {{8000, 8000}, {1400, 1400}},
      {{1920, 1080}, {1400, 787}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_size(c.capture), c.expected) << c.capture.width << "x" << c.capture.height;
  }
}

TEST(Screenshot, EncodesToTheScaledSizeAndRefusesOutOfRangeCaptures) {
  struct Case {
    ImageSize capture;
    std::optional<ImageSize> expected;
  };
  // Captures below 50 or above 8000 in either dimension are refused; all others encode to the size
  // output_size gives.
  const Case cases[] = {
      {{1400, 60}, ImageSize{1400, 60}}, {{1401, 1000}, ImageSize{1400, 999}},
      {{8000, 50}, ImageSize{1400, 8}},  {{50, 50}, ImageSize{50, 50}},
      {{49, 100}, std::nullopt},         {{100, 49}, std::nullopt},
      {{8001, 60}, std::nullopt},        {{60, 8001}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto pixels = solid(c.capture, {10, 20, 30});
    const auto jpeg = screenshot_jpeg(c.capture, pixels);
    ASSERT_EQ(jpeg.has_value(), c.expected.has_value())
        << c.capture.width << "x" << c.capture.height;
    if (jpeg) {
      EXPECT_EQ(jpeg_size(*jpeg), *c.expected);
    }
  }
}

TEST(Screenshot, ShortBufferIsRefused) {
  const auto pixels = solid({100, 100}, {0, 0, 0});
  // 100 by 101 needs 40400 bytes, but only 40000 are given.
  EXPECT_FALSE(encode_screenshot({100, 101}, pixels));
}

TEST(Screenshot, RedStaysRed) {
  // 2000 by 60 is scaled to 1400 by 42, so the colour must survive both paths; BGRX order puts 255
  // in the red byte.
  for (ImageSize size : {ImageSize{64, 64}, ImageSize{2000, 60}}) {  // unscaled and scaled
    const auto text = encode_screenshot(size, solid(size, {0, 0, 255}));
    ASSERT_TRUE(text);
    const auto [r, g, b] = centre_pixel(base64_decode(*text));
    EXPECT_GT(r, 245);
    EXPECT_LT(g, 10);
    EXPECT_LT(b, 10);
  }
}

TEST(Screenshot, ScalingAveragesNeighbours) {
  // Alternate black and white columns: the triangle filter must blend them to grey.
  const ImageSize size{2800, 60};
  auto pixels = solid(size, {0, 0, 0});
  // Stepping 8 bytes whitens every other pixel, and each row's 11200 bytes is a multiple of 8, so
  // the white pixels line up as whole columns.
  for (std::size_t i = 0; i < pixels.size(); i += 8)
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
  const auto jpeg = screenshot_jpeg(size, pixels);
  ASSERT_TRUE(jpeg);
  // Halving the width blends each white column with a black one, about 127.5 in each channel.
  for (int channel : centre_pixel(*jpeg)) EXPECT_NEAR(channel, 128, 6);
}

TEST(Screenshot, FileLayout) {
  const ImageSize size{300, 200};
  const auto text = encode_screenshot(size, solid(size, {40, 120, 200}));
  ASSERT_TRUE(text);
  // Padded Base64 always has a length divisible by 4, and the JPEG must end with its two-byte end
  // marker.
  EXPECT_EQ(text->size() % 4, 0u);
  const auto jpeg = base64_decode(*text);
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg.back(), 0xD9);

  const auto segments = header_segments(jpeg);
  std::vector<std::uint8_t> order;
  for (const auto& s : segments) order.push_back(s.marker);
  // One frame, two quantisation tables, four Huffman tables, then the scan.
  EXPECT_EQ(order,
            (std::vector<std::uint8_t>{0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));

  const auto& app0 = segments[0].body;  // JFIF\0, version, units, densities, thumbnail size
  // Version 1.2, no units, a 1 by 1 density and no thumbnail.
  EXPECT_EQ(app0, (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));

  const auto& frame = segments[1].body;  // precision, height, width, components, then 3 each
  // Height 200 is 0, 200 and width 300 is 1, 44. Each of the three components is sampled 1 by 1
  // (0x11), the first with table 0 and the others with table 1.
  EXPECT_EQ(frame,
            (std::vector<std::uint8_t>{8, 0, 200, 1, 44, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));

  // Quantisation: the standard tables scaled to 60 %, one table per segment, table 0 first.
  EXPECT_EQ(segments[2].body[0], 0x00);
  EXPECT_EQ(segments[3].body[0], 0x01);
  EXPECT_EQ(segments[2].body.size(), 65u);
  // Natural-order entries at zig-zag positions 0, 1, 2 and the last of the luminance table.
  EXPECT_EQ(segments[2].body[1], (16 * 60 + 50) / 100);
  EXPECT_EQ(segments[2].body[2], (11 * 60 + 50) / 100);
  EXPECT_EQ(segments[2].body[3], (12 * 60 + 50) / 100);
  EXPECT_EQ(segments[2].body[64], (99 * 60 + 50) / 100);
  EXPECT_EQ(segments[3].body[1], (17 * 60 + 50) / 100);
  EXPECT_EQ(segments[3].body[64], (99 * 60 + 50) / 100);

  // Huffman tables: luminance DC, AC, then chrominance DC, AC.
  EXPECT_EQ(segments[4].body[0], 0x00);
  EXPECT_EQ(segments[5].body[0], 0x10);
  EXPECT_EQ(segments[6].body[0], 0x01);
  EXPECT_EQ(segments[7].body[0], 0x11);
  EXPECT_EQ(segments[4].body.size(), 1u + 16 + 12);   // standard DC table: 12 symbols
  EXPECT_EQ(segments[5].body.size(), 1u + 16 + 162);  // standard AC table: 162 symbols

  for (const auto& s : segments) EXPECT_NE(s.marker, 0xDD) << "restart interval present";
}

TEST(Screenshot, Base64MatchesTheStandardVectors) {
  // The last vector reaches the top of the alphabet, where 63 is written '/'.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), out);
  }
}

TEST(Screenshot, CaptureOfTheFrontWindowHonoursTheLimits) {
  testing::FakeSensing sensing;
  // No window rectangle is set, so there is nothing to capture.
  EXPECT_FALSE(capture_foreground_window(sensing));  // no front window

  sensing.window_rect = ScreenRect{-100, 10, 200, 59};  // 49 high: refused before capturing
  EXPECT_FALSE(capture_foreground_window(sensing));
  EXPECT_EQ(sensing.capture_calls, 0);

  // A 300 by 50 window sits exactly at the lower limit and is encoded unscaled.
  sensing.window_rect = ScreenRect{-100, 10, 200, 60};
  const auto text = capture_foreground_window(sensing);
  ASSERT_TRUE(text);
  EXPECT_EQ(jpeg_size(base64_decode(*text)), (ImageSize{300, 50}));

  // A failing capture gives nothing rather than an empty image.
  sensing.capture_works = false;
  EXPECT_FALSE(capture_foreground_window(sensing));
}

}  // namespace
}  // namespace nudo
