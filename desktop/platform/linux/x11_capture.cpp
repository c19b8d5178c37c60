#include "x11_capture.h"

#include <algorithm>
#include <cstring>

namespace nudo::platform {

namespace {

bool root_is_bgrx(const X11Connection& x) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
  for (; screen.rem; xcb_screen_next(&screen)) {
    if (screen.data->root != x.root()) continue;
    if (screen.data->root_depth != 24 && screen.data->root_depth != 32) return false;
  }
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == 24) return f.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

std::optional<BgrxImage> capture_root_area(const X11Connection& x, const ScreenRect& area) {
  if (area.right <= area.left || area.bottom <= area.top || !root_is_bgrx(x)) return std::nullopt;
  const ScreenRect screen = x.root_rect();
  const ScreenRect visible{std::max(area.left, screen.left), std::max(area.top, screen.top),
                           std::min(area.right, screen.right),
                           std::min(area.bottom, screen.bottom)};

  BgrxImage image;
  image.size = {static_cast<std::uint32_t>(area.right - area.left),
                static_cast<std::uint32_t>(area.bottom - area.top)};
  image.pixels.assign(std::size_t{image.size.width} * image.size.height * 4, 0);
  if (visible.right <= visible.left || visible.bottom <= visible.top) return image;

  const auto width = static_cast<std::uint16_t>(visible.right - visible.left);
  const auto height = static_cast<std::uint16_t>(visible.bottom - visible.top);
  auto cookie = xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(),
                              static_cast<std::int16_t>(visible.left),
                              static_cast<std::int16_t>(visible.top), width, height, ~0u);
  XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x.get(), cookie, nullptr));
  if (!reply) return std::nullopt;
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < row_bytes * height) {
    return std::nullopt;
  }
  const std::uint8_t* source = xcb_get_image_data(reply.get());
  const std::size_t target_row = std::size_t{image.size.width} * 4;
  std::uint8_t* target = image.pixels.data() + std::size_t(visible.top - area.top) * target_row +
                         std::size_t(visible.left - area.left) * 4;
  for (std::uint16_t row = 0; row < height; ++row) {
    std::memcpy(target + row * target_row, source + row * row_bytes, row_bytes);
  }
  return image;
}

}  // namespace nudo::platform
