#pragma once

#include <optional>

#include "nudo/sensing.h"
#include "x11_connection.h"

namespace nudo::platform {

// The pixels the screen shows in an area of the root window, 32-bit BGRX, top-down. Parts of
// the area outside the screen read as black. Nothing when the server's image format is not
// 32 bits a pixel in little-endian order, or the request fails.
std::optional<BgrxImage> capture_root_area(const X11Connection& x, const ScreenRect& area);

}  // namespace nudo::platform
