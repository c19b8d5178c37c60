/*
 * Encodes raw rows into a JPEG in memory with libjpeg, using fixed settings: quality 70, every
 * component sampled 1x1, no Huffman optimisation, no restart markers and JFIF 1.02 without density
 * units. Compressor installs an error handler that longjmps back into encode, so a libjpeg failure
 * becomes a false return. The caller's row filler writes each scanline into a single shared
 * buffer. After encoding, put_frame_header_first moves the baseline frame header so it directly
 * follows APP0; an output where that fails is dropped.
 */
#include "jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace nudo::detail {
namespace {

constexpr int kQuality = 70;

struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return; jumping to the setjmp in encode abandons the
// compression.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}
// Warnings and trace messages are dropped instead of going to stderr.
void on_message(j_common_ptr) {}

// Owns libjpeg's compressor and its memory destination buffer.
class Compressor {
 public:
  Compressor() {
    cinfo_.err = jpeg_std_error(&trap_.manager);
    trap_.manager.error_exit = on_error;
    trap_.manager.output_message = on_message;
  }
  ~Compressor() {
    jpeg_destroy_compress(&cinfo_);
    // jpeg_mem_dest allocates the output buffer with malloc and leaves freeing it to the caller.
    std::free(buffer_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Everything that can fail inside libjpeg runs here: between setjmp and a longjmp from the
  // error handler there are only C frames and trivially destructible locals.
  bool encode(std::uint32_t width, std::uint32_t height, PixelLayout layout, JSAMPROW row,
              const RowFiller& fill) {
    // setjmp returns nonzero only when on_error jumps here after a libjpeg failure.
    if (setjmp(trap_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    jpeg_mem_dest(&cinfo_, &buffer_, &size_);
    cinfo_.image_width = width;
    cinfo_.image_height = height;
    cinfo_.input_components = layout == PixelLayout::Rgb ? 3 : 4;
    // JCS_EXT_BGRX lets libjpeg-turbo read four-byte BGRX pixels directly and skip the fourth
    // byte.
    cinfo_.in_color_space = layout == PixelLayout::Rgb ? JCS_RGB : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, kQuality, TRUE);
    cinfo_.JFIF_major_version = 1;
    cinfo_.JFIF_minor_version = 2;
    cinfo_.density_unit = 0;
    cinfo_.X_density = 1;
    cinfo_.Y_density = 1;
    cinfo_.optimize_coding = FALSE;
    cinfo_.restart_interval = 0;
    cinfo_.restart_in_rows = 0;
    // jpeg_set_defaults has already set num_components for the YCbCr output; 1x1 sampling on every
    // component means no chroma subsampling.
    for (int c = 0; c < cinfo_.num_components; ++c) {
      cinfo_.comp_info[c].h_samp_factor = 1;
      cinfo_.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo_, TRUE);
    // Each pass asks the filler for row next_scanline in the same buffer, then writes that single
    // row.
    while (cinfo_.next_scanline < cinfo_.image_height) {
      fill(cinfo_.next_scanline, row);
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  std::vector<std::uint8_t> bytes() const { return {buffer_, buffer_ + size_}; }

 private:
  ErrorTrap trap_{};
  jpeg_compress_struct cinfo_{};
  unsigned char* buffer_ = nullptr;
  unsigned long size_ = 0;
};

struct Segment {
  std::size_t offset;
  std::size_t length;  // marker included
  std::uint8_t marker;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg_rows(std::uint32_t width, std::uint32_t height,
                                                          PixelLayout layout,
                                                          const RowFiller& fill) {
  // One row's buffer, sized in size_t so width times 4 cannot overflow 32 bits.
  std::vector<std::uint8_t> row(std::size_t{width} * (layout == PixelLayout::Rgb ? 3 : 4));
  Compressor compressor;
  if (!compressor.encode(width, height, layout, row.data(), fill)) return std::nullopt;
  auto jpeg = compressor.bytes();
  if (!put_frame_header_first(jpeg)) return std::nullopt;
  return jpeg;
}

// Walks the segments after SOI. Each is 0xFF, a marker byte and a big-endian length that counts
// itself but not the marker, so a length field of 16 covers 18 bytes. The walk stops at SOS; the
// scan and everything after it stay in place. Fails on a short or malformed header or when there
// is no SOF0.
bool put_frame_header_first(std::vector<std::uint8_t>& jpeg) {
  constexpr std::uint8_t kSoi = 0xD8, kSof0 = 0xC0, kSos = 0xDA;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != kSoi) return false;
  std::vector<Segment> segments;
  std::size_t at = 2;
  std::size_t scan = 0;
  while (scan == 0) {
    if (at + 4 > jpeg.size() || jpeg[at] != 0xFF) return false;
    const std::size_t length = 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    if (jpeg[at + 1] == kSos) {
      scan = at;
    } else {
      if (at + length > jpeg.size()) return false;
      segments.push_back({at, length, jpeg[at + 1]});
      at += length;
    }
  }
  auto frame = std::find_if(segments.begin(), segments.end(),
                            [](const Segment& s) { return s.marker == kSof0; });
  if (frame == segments.end()) return false;
  // The frame header goes right after APP0; everything else keeps its order.
  auto app0 = std::find_if(segments.begin(), segments.end(),
                           [](const Segment& s) { return s.marker == 0xE0; });
  // Without an APP0 segment the frame header goes first, right after SOI.
  auto insert_after = app0 == segments.end() ? segments.begin() : std::next(app0);
  // A frame header already at or before its target position is left where it is.
  if (frame < insert_after) return true;
  // The rotate moves the frame segment to the insertion point and shifts the segments between them
  // back by one.
  std::rotate(insert_after, frame, std::next(frame));

  // Only the order changes, so the rebuilt header is exactly scan bytes long and copying it over
  // the front leaves the scan data untouched.
  std::vector<std::uint8_t> header(jpeg.begin(), jpeg.begin() + 2);
  header.reserve(scan);
  for (const Segment& s : segments) {
    header.insert(header.end(), jpeg.begin() + s.offset, jpeg.begin() + s.offset + s.length);
  }
  std::copy(header.begin(), header.end(), jpeg.begin());
  return true;
}

}  // namespace nudo::detail
