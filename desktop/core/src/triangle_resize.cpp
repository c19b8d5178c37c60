#include "triangle_resize.h"

#include <algorithm>
#include <cmath>

namespace nudo::detail {
namespace {

constexpr int kChannels = 4;
// The vertical pass keeps 8 fractional bits, so its sums fit 16 bits and the horizontal
// pass's 32-bit accumulators cannot overflow.
constexpr int kVerticalShift = FilterBank::kWeightBits - 8;
constexpr int kHorizontalShift = FilterBank::kWeightBits + 8;

// Converts float weights that sum to about 1 into integers that sum exactly to 1 << bits.
void append_fixed_point(std::vector<double>& w, std::vector<std::int32_t>& out) {
  double total = 0;
  for (double v : w) total += v;
  const std::int32_t one = 1 << FilterBank::kWeightBits;
  std::int32_t sum = 0;
  std::size_t largest = 0;
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < w.size(); ++i) {
    out.push_back(static_cast<std::int32_t>(std::lround(w[i] / total * one)));
    sum += out.back();
    if (w[i] > w[largest]) largest = i;
  }
  out[start + largest] += one - sum;
}

}  // namespace

FilterBank triangle_filter(std::uint32_t source_size, std::uint32_t output_size) {
  FilterBank bank;
  bank.taps.reserve(output_size);
  const double scale = static_cast<double>(source_size) / output_size;
  const double stretch = std::max(scale, 1.0);  // widen the support when shrinking
  const double support = stretch;
  std::vector<double> w;
  for (std::uint32_t i = 0; i < output_size; ++i) {
    const double center = (i + 0.5) * scale;
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto end = static_cast<std::int64_t>(
        std::min<double>(source_size, std::floor(center + support + 0.5)));
    w.clear();
    for (std::int64_t x = first; x < end; ++x) {
      w.push_back(std::max(0.0, 1.0 - std::abs((x + 0.5 - center) / stretch)));
    }
    // Trim zero weights at the ends so no tap is wasted.
    std::int64_t lead = 0;
    while (lead + 1 < static_cast<std::int64_t>(w.size()) && w[lead] == 0.0) ++lead;
    while (w.size() > static_cast<std::size_t>(lead + 1) && w.back() == 0.0) w.pop_back();
    w.erase(w.begin(), w.begin() + lead);
    bank.taps.push_back({static_cast<std::uint32_t>(first + lead),
                         static_cast<std::uint32_t>(w.size()),
                         static_cast<std::uint32_t>(bank.weights.size())});
    append_fixed_point(w, bank.weights);
  }
  return bank;
}

RowResampler::RowResampler(std::uint32_t source_width, std::uint32_t source_height,
                           std::span<const std::uint8_t> source_bgrx, std::uint32_t output_width,
                           std::uint32_t output_height)
    : source_width_(source_width),
      source_(source_bgrx),
      vertical_(triangle_filter(source_height, output_height)),
      horizontal_(triangle_filter(source_width, output_width)),
      column_sums_(std::size_t{source_width} * kChannels) {}

void RowResampler::row(std::uint32_t y, std::uint8_t* out) {
  const std::size_t row_bytes = std::size_t{source_width_} * kChannels;
  const FilterTaps& vt = vertical_.taps[y];
  const std::int32_t* vw = vertical_.weights.data() + vt.weights_at;

  // Vertical pass: a plain multiply-add over contiguous rows, which the compiler vectorises.
  std::uint16_t* sums = column_sums_.data();
  constexpr std::int32_t kVerticalRound = 1 << (kVerticalShift - 1);
  std::vector<std::int32_t>& acc = accumulator_;
  acc.assign(row_bytes, kVerticalRound);
  for (std::uint32_t k = 0; k < vt.count; ++k) {
    const std::uint8_t* src = source_.data() + (std::size_t{vt.first} + k) * row_bytes;
    const std::int32_t weight = vw[k];
    for (std::size_t i = 0; i < row_bytes; ++i) acc[i] += weight * src[i];
  }
  for (std::size_t i = 0; i < row_bytes; ++i) {
    sums[i] = static_cast<std::uint16_t>(std::max(acc[i], 0) >> kVerticalShift);
  }

  // Horizontal pass: four channels at a time.
  constexpr std::int32_t kHorizontalRound = 1 << (kHorizontalShift - 1);
  for (std::size_t x = 0; x < horizontal_.taps.size(); ++x) {
    const FilterTaps& ht = horizontal_.taps[x];
    const std::int32_t* hw = horizontal_.weights.data() + ht.weights_at;
    const std::uint16_t* px = sums + std::size_t{ht.first} * kChannels;
    std::int32_t c[kChannels] = {kHorizontalRound, kHorizontalRound, kHorizontalRound,
                                 kHorizontalRound};
    for (std::uint32_t k = 0; k < ht.count; ++k, px += kChannels) {
      for (int ch = 0; ch < kChannels; ++ch) c[ch] += hw[k] * px[ch];
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      out[x * kChannels + ch] =
          static_cast<std::uint8_t>(std::clamp(c[ch] >> kHorizontalShift, 0, 255));
    }
  }
}

}  // namespace nudo::detail
