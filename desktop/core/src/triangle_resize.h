// Downscaling with a separable triangle filter whose support widens with the reduction ratio,
// so every output pixel is a normalised, distance-weighted average of the source pixels under it.
// Works row by row on 4-byte pixels so a large capture never needs a second full-size copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nudo::detail {

// The same number of source pixels for every output coordinate (zero weights pad the shorter
// windows), so the inner loops have a length known at compile time.
struct PaddedFilter {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;  // first source index of each output coordinate
  std::vector<float> weights;        // `taps` weights per output coordinate, summing to 1
};

PaddedFilter triangle_filter(std::uint32_t source_size, std::uint32_t output_size);

// Produces the output rows one at a time, first filtering vertically, then horizontally.
class RowResampler {
 public:
  RowResampler(std::uint32_t source_width, std::uint32_t source_height,
               std::span<const std::uint8_t> source_bgrx, std::uint32_t output_width,
               std::uint32_t output_height);

  // Writes output row y (output_width * 4 bytes, same channel order as the source).
  void row(std::uint32_t y, std::uint8_t* out);

  using VerticalPass = void (*)(const std::uint8_t* first_row, std::size_t row_values,
                                const float* weights, float* sums);
  using HorizontalPass = void (*)(const float* sums, std::span<const std::uint32_t> first,
                                  const float* weights, float* out);

 private:
  std::size_t source_row_values_;
  std::span<const std::uint8_t> source_;
  PaddedFilter vertical_;
  std::vector<std::uint32_t> horizontal_first_;
  std::vector<float> horizontal_weights_;
  VerticalPass vertical_pass_;
  HorizontalPass horizontal_pass_;
  std::vector<float> column_sums_;  // one source-width row after the vertical pass
  std::vector<float> output_row_;   // one output row before conversion to bytes
};

}  // namespace nudo::detail
