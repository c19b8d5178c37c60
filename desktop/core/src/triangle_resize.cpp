#include "triangle_resize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace nudo::detail {
namespace {

constexpr std::uint32_t kChannels = 4;
// Enough for the largest reduction the capture limits allow (8000 to 1400 needs 13).
constexpr std::uint32_t kMaxTaps = 16;

// The hot loops get a second build for processors with AVX2 and FMA, picked at load time.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define NUDO_VECTOR_CLONES __attribute__((target_clones("arch=haswell", "default")))
#else
#define NUDO_VECTOR_CLONES
#endif

// One pixel's four channels; GCC and Clang map these onto SIMD registers.
using Pixel = float __attribute__((vector_size(16)));

Pixel load_pixel(const float* p) {
  Pixel v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Window {
  std::int64_t first;
  std::vector<double> weights;
};

// The source pixels under output pixel i and their triangle weights, zero weights trimmed.
Window triangle_window(std::uint32_t i, std::uint32_t source_size, double scale) {
  const double support = std::max(scale, 1.0);  // widened when shrinking
  const double center = (i + 0.5) * scale;
  Window window{std::max<std::int64_t>(0, std::llround(std::floor(center - support + 0.5))), {}};
  const auto end =
      std::min<std::int64_t>(source_size, std::llround(std::floor(center + support + 0.5)));
  for (std::int64_t x = window.first; x < end; ++x) {
    window.weights.push_back(std::max(0.0, 1.0 - std::abs((x + 0.5 - center) / support)));
  }
  while (window.weights.size() > 1 && window.weights.back() == 0.0) window.weights.pop_back();
  while (window.weights.size() > 1 && window.weights.front() == 0.0) {
    window.weights.erase(window.weights.begin());
    ++window.first;
  }
  return window;
}

// Sums of Taps source rows: one pass over the row, no read-modify-write of the sums.
template <std::uint32_t Taps>
NUDO_VECTOR_CLONES void vertical_pass(const std::uint8_t* first_row, std::size_t row_values,
                                      const float* weights, float* __restrict sums) {
  std::array<const std::uint8_t*, Taps> rows;
  for (std::uint32_t k = 0; k < Taps; ++k) rows[k] = first_row + k * row_values;
  for (std::size_t i = 0; i < row_values; ++i) {
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < Taps; ++k) sum += weights[k] * rows[k][i];
    sums[i] = sum;
  }
}

// Every output pixel of a row, four channels at a time. The weights are non-negative and sum
// to 1, so the result already lies within 0 to 255.5 and needs no clamping before truncation.
template <std::uint32_t Taps>
NUDO_VECTOR_CLONES void horizontal_pass(const float* sums, std::span<const std::uint32_t> first,
                                        const float* weights, float* __restrict out) {
  for (std::uint32_t x : first) {
    const float* px = sums + std::size_t{x} * kChannels;
    Pixel c = {0.5f, 0.5f, 0.5f, 0.5f};  // rounds on truncation
    for (std::uint32_t k = 0; k < Taps; ++k, px += kChannels) c += *weights++ * load_pixel(px);
    std::memcpy(out, &c, sizeof c);
    out += kChannels;
  }
}

template <std::uint32_t... Taps>
constexpr auto vertical_passes(std::integer_sequence<std::uint32_t, Taps...>) {
  return std::array<RowResampler::VerticalPass, sizeof...(Taps)>{&vertical_pass<Taps + 1>...};
}

template <std::uint32_t... Taps>
constexpr auto horizontal_passes(std::integer_sequence<std::uint32_t, Taps...>) {
  return std::array<RowResampler::HorizontalPass, sizeof...(Taps)>{&horizontal_pass<Taps + 1>...};
}

constexpr auto kVerticalPasses =
    vertical_passes(std::make_integer_sequence<std::uint32_t, kMaxTaps>{});
constexpr auto kHorizontalPasses =
    horizontal_passes(std::make_integer_sequence<std::uint32_t, kMaxTaps>{});

}  // namespace

PaddedFilter triangle_filter(std::uint32_t source_size, std::uint32_t output_size) {
  const double scale = static_cast<double>(source_size) / output_size;
  std::vector<Window> windows;
  windows.reserve(output_size);
  PaddedFilter filter;
  for (std::uint32_t i = 0; i < output_size; ++i) {
    windows.push_back(triangle_window(i, source_size, scale));
    filter.taps = std::max<std::uint32_t>(filter.taps, windows.back().weights.size());
  }
  filter.taps = std::min({filter.taps, kMaxTaps, source_size});
  filter.first.reserve(output_size);
  filter.weights.assign(std::size_t{output_size} * filter.taps, 0.0f);
  for (std::uint32_t i = 0; i < output_size; ++i) {
    const Window& window = windows[i];
    // Windows at the far edge move back so that every one fits inside the source.
    const auto first = std::min<std::int64_t>(window.first, source_size - filter.taps);
    filter.first.push_back(static_cast<std::uint32_t>(first));
    double total = 0;
    for (double w : window.weights) total += w;
    float* slot = filter.weights.data() + std::size_t{i} * filter.taps + (window.first - first);
    const std::size_t count = std::min<std::size_t>(window.weights.size(), filter.taps);
    for (std::size_t k = 0; k < count; ++k) slot[k] = static_cast<float>(window.weights[k] / total);
  }
  return filter;
}

RowResampler::RowResampler(std::uint32_t source_width, std::uint32_t source_height,
                           std::span<const std::uint8_t> source_bgrx, std::uint32_t output_width,
                           std::uint32_t output_height)
    : source_row_values_(std::size_t{source_width} * kChannels),
      source_(source_bgrx),
      vertical_(triangle_filter(source_height, output_height)),
      column_sums_(source_row_values_),
      output_row_(std::size_t{output_width} * kChannels) {
  PaddedFilter horizontal = triangle_filter(source_width, output_width);
  horizontal_first_ = std::move(horizontal.first);
  horizontal_weights_ = std::move(horizontal.weights);
  vertical_pass_ = kVerticalPasses[vertical_.taps - 1];
  horizontal_pass_ = kHorizontalPasses[horizontal.taps - 1];
}

void RowResampler::row(std::uint32_t y, std::uint8_t* out) {
  vertical_pass_(source_.data() + vertical_.first[y] * source_row_values_, source_row_values_,
                 vertical_.weights.data() + std::size_t{y} * vertical_.taps, column_sums_.data());
  horizontal_pass_(column_sums_.data(), horizontal_first_, horizontal_weights_.data(),
                   output_row_.data());
  // Converting the whole row at once lets the compiler pack the bytes with vector instructions.
  const float* __restrict pixels = output_row_.data();
  std::uint8_t* __restrict bytes = out;
  const std::size_t count = output_row_.size();
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(pixels[i]);
}

}  // namespace nudo::detail
