// Times the screenshot pipeline on a screen-like 1920x1080 capture against libjpeg-turbo's
// encode alone of the same 1400-wide output, and reports the peak memory of an 8000x8000 capture.
//
//   bench_screenshot [repetitions]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "nudo/screenshot.h"
#include "triangle_resize.h"

namespace {

using Clock = std::chrono::steady_clock;

// A deterministic desktop-like picture: window chrome, toolbars, text-like strokes, a photo-like
// gradient, and hard UI edges.
std::vector<std::uint8_t> screen_like(nudo::ImageSize size) {
  // Four bytes per pixel, in blue, green, red and padding order, all starting at 0xFF, so the
  // untouched background is white.
  std::vector<std::uint8_t> px(std::size_t{size.width} * size.height * 4, 0xFF);
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                  std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    // Each rectangle is clipped to the image, so shapes drawn for 1920 wide still fit a smaller
    // capture.
    for (std::uint32_t y = y0; y < std::min(y0 + h, size.height); ++y) {
      for (std::uint32_t x = x0; x < std::min(x0 + w, size.width); ++x) {
        std::uint8_t* p = &px[(std::size_t{y} * size.width + x) * 4];
        p[0] = b, p[1] = g, p[2] = r;
      }
    }
  };
  // A fixed seed makes every call produce the same picture, so repeated runs encode identical
  // input.
  std::mt19937 random(42);
  fill(0, 0, size.width, 32, 60, 50, 45);                                              // title bar
  fill(0, 32, size.width, 40, 235, 235, 235);                                          // toolbar
  fill(0, 72, 260, size.height - 72, 245, 242, 240);                                   // sidebar
  for (std::uint32_t i = 0; i < 24; ++i) fill(12 + i * 36, 40, 28, 24, 200, 120, 40);  // buttons
  // One text line every 22 rows; each word is 10 to 69 pixels wide, with a stroke every 7 pixels
  // and an 8-pixel gap before the next word.
  for (std::uint32_t y = 100; y + 14 < size.height; y += 22) {  // lines of "text"
    for (std::uint32_t x = 290; x < size.width - 400;) {
      const std::uint32_t word = 10 + random() % 60;
      for (std::uint32_t c = 0; c < word; c += 7) {
        fill(x + c, y + random() % 4, 1 + random() % 5, 8 + random() % 6, 30, 30, 30);
      }
      x += word + 8;
    }
  }
  for (std::uint32_t y = 200; y < 700 && y < size.height; ++y) {  // a photo
    for (std::uint32_t x = size.width - 380; x < size.width - 20; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * size.width + x) * 4];
      // The casts wrap at 256, turning the coordinates into repeating gradients; the random low
      // bits in green add noise that JPEG cannot compress as easily.
      p[0] = static_cast<std::uint8_t>(x * 3 + y);
      p[1] = static_cast<std::uint8_t>(y * 2 + (random() & 15));
      p[2] = static_cast<std::uint8_t>(x + y * 3);
    }
  }
  return px;
}

double median(std::vector<double> times) {
  // nth_element only partially orders the copy; for an even count it answers the upper of the two
  // middle values.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// Runs the measurements in turn, round after round, so a busy machine slows each of them alike
// and their ratios stay meaningful; answers the median of each in milliseconds.
std::vector<double> interleaved_medians(int rounds,
                                        const std::vector<std::function<void()>>& work) {
  // times[i] collects one duration per round for work[i], so the medians come back in the same
  // order as the work.
  std::vector<std::vector<double>> times(work.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < work.size(); ++i) {
      const auto start = Clock::now();
      work[i]();
      times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(median(std::move(t)));
  return medians;
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is a high-water mark and
  // never falls.
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or zero argument parses as 0 and is raised to one repetition.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  const nudo::ImageSize capture{1920, 1080};
  const nudo::ImageSize out = nudo::output_size(capture);
  const auto bgrx = screen_like(capture);

  // The reference input: the same scaled picture, already in 24-bit RGB.
  std::vector<std::uint8_t> rgb(std::size_t{out.width} * out.height * 3);
  {
    nudo::detail::RowResampler resampler(capture.width, capture.height, bgrx, out.width,
                                         out.height);
    std::vector<std::uint8_t> row(std::size_t{out.width} * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
      resampler.row(y, row.data());
      for (std::uint32_t x = 0; x < out.width; ++x) {
        std::uint8_t* o = &rgb[(std::size_t{y} * out.width + x) * 3];
        // The resampler's rows are in blue, green, red, padding order; swapping bytes 0 and 2 and
        // dropping the padding gives RGB. This happens once, outside the timing.
        o[0] = row[x * 4 + 2], o[1] = row[x * 4 + 1], o[2] = row[x * 4];
      }
    }
  }

  // These sizes are overwritten in every round; the values from the last round are printed.
  std::size_t base64_bytes = 0, jpeg_bytes = 0;
  std::vector<std::uint8_t> scaled_row(std::size_t{out.width} * 4);
  const nudo::ImageSize small{1280, 720};
  const auto small_bgrx = screen_like(small);
  // The four lambdas are timed in turn in each round: encode only, the whole pipeline, scaling
  // only, and the pipeline on an unscaled 1280x720 capture.
  const auto medians = interleaved_medians(
      repetitions, {
                       [&] { jpeg_bytes = nudo::encode_jpeg_rgb(out, rgb)->size(); },
                       [&] { base64_bytes = nudo::encode_screenshot(capture, bgrx)->size(); },
                       [&] {
                         nudo::detail::RowResampler resampler(capture.width, capture.height, bgrx,
                                                              out.width, out.height);
                         for (std::uint32_t y = 0; y < out.height; ++y)
                           resampler.row(y, scaled_row.data());
                       },
                       [&] { nudo::encode_screenshot(small, small_bgrx); },
                   });
  const double encode_only = medians[0], pipeline = medians[1], scale_only = medians[2],
               unscaled = medians[3];

  std::printf(
      "screenshot pipeline, %ux%u screen-like capture -> %ux%u JPEG (%zu bytes, %zu Base64)\n",
      capture.width, capture.height, out.width, out.height, jpeg_bytes, base64_bytes);
  std::printf("  whole pipeline (scale + encode + Base64): %8.2f ms (median of %d)\n", pipeline,
              repetitions);
  std::printf("  libjpeg-turbo encode alone, same output:  %8.2f ms\n", encode_only);
  std::printf("  ratio pipeline / encode alone:            %8.2f (target <= 1.5)\n",
              pipeline / encode_only);
  std::printf("  of which the triangle-filter scaling:     %8.2f ms\n", scale_only);
  std::printf("  unscaled 1280x720 capture, whole pipeline: %7.2f ms\n", unscaled);

  // Peak memory of the largest capture: the capture buffer itself, plus what the pipeline adds.
  const nudo::ImageSize largest{8000, 8000};
  // Because peak RSS only grows, the difference from this reading isolates the capture buffer:
  // 8000 × 8000 × 4 bytes, about 244 MiB.
  const long before = peak_rss_mib();
  auto huge = screen_like(largest);
  const long with_capture = peak_rss_mib();
  const auto huge_text = nudo::encode_screenshot(largest, huge);
  const long after = peak_rss_mib();
  std::printf(
      "8000x8000 capture: buffer %ld MiB; peak RSS %ld MiB with the capture, %ld MiB after "
      "the pipeline (added %ld MiB; a 24-bit copy would add %zu MiB); %s\n",
      with_capture - before, with_capture, after, after - with_capture,
      std::size_t{largest.width} * largest.height * 3 >> 20, huge_text ? "encoded" : "FAILED");
  return huge_text ? 0 : 1;
}
