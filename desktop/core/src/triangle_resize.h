// Downscaling with a separable triangle filter whose support widens with the reduction ratio,
// so every output pixel is a normalised, distance-weighted average of the source pixels under it.
// Works row by row on 4-byte pixels so a large capture never needs a second full-size copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nudo::detail {

// The source pixels and fixed-point weights that make up one output coordinate.
struct FilterTaps {
  std::uint32_t first = 0;       // first source index
  std::uint32_t count = 0;       // number of source pixels
  std::uint32_t weights_at = 0;  // offset into FilterBank::weights
};

struct FilterBank {
  static constexpr int kWeightBits = 12;  // weights of one output sum to 1 << kWeightBits
  std::vector<FilterTaps> taps;
  std::vector<std::int32_t> weights;
};

FilterBank triangle_filter(std::uint32_t source_size, std::uint32_t output_size);

// Produces the output rows one at a time, first filtering vertically, then horizontally.
class RowResampler {
public:
  RowResampler(std::uint32_t source_width, std::uint32_t source_height,
               std::span<const std::uint8_t> source_bgrx, std::uint32_t output_width,
               std::uint32_t output_height);

  // Writes output row y (output_width * 4 bytes, same channel order as the source).
  void row(std::uint32_t y, std::uint8_t* out);

private:
  std::uint32_t source_width_;
  std::span<const std::uint8_t> source_;
  FilterBank vertical_;
  FilterBank horizontal_;
  std::vector<std::int32_t> accumulator_;
  std::vector<std::uint16_t> column_sums_;  // one source-width row after the vertical pass
};

}  // namespace nudo::detail
