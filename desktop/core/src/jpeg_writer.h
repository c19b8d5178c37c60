// Baseline JFIF encoding with libjpeg-turbo in the fixed layout the backend expects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nudo::detail {

enum class PixelLayout { Rgb, Bgrx };

// Asks for each row in turn, top to bottom; fill writes one row into the buffer it is given.
using RowFiller = std::function<void(std::uint32_t y, std::uint8_t* row)>;

// Quality 70, 4:4:4, the standard Huffman tables, no restart markers, JFIF 1.02.
std::optional<std::vector<std::uint8_t>> encode_jpeg_rows(std::uint32_t width, std::uint32_t height,
                                                          PixelLayout layout,
                                                          const RowFiller& fill);

// Reorders the segments before the scan to: SOI, APP0, SOF, DQT..., DHT..., SOS.
// libjpeg writes its quantisation tables before the frame header.
bool put_frame_header_first(std::vector<std::uint8_t>& jpeg);

}  // namespace nudo::detail
