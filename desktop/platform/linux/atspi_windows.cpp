#include "atspi_windows.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace nudo::atspi {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  const auto cookie = xcb_intern_atom(connection, 1, name.size(), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Nested frames of a window manager are a handful deep; this only guards against loops.
constexpr int kMaxWindowDepth = 16;

}  // namespace

WindowProcesses::WindowProcesses() {
  int screen_number = 0;
  connection_.reset(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(connection_.get())) {
    connection_.reset();
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    connection_.reset();
    return;
  }
  root_ = screens.data->root;
  active_window_atom_ = intern(connection_.get(), "_NET_ACTIVE_WINDOW");
  pid_atom_ = intern(connection_.get(), "_NET_WM_PID");
}

std::optional<std::uint32_t> WindowProcesses::cardinal_property(xcb_window_t window,
                                                                xcb_atom_t property) {
  if (!connected() || property == XCB_ATOM_NONE) return std::nullopt;
  const auto cookie = xcb_get_property(connection_.get(), 0, window, property, XCB_ATOM_ANY, 0, 1);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_.get(), cookie, nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

std::optional<std::uint32_t> WindowProcesses::active_window_process() {
  const std::optional<std::uint32_t> window = cardinal_property(root_, active_window_atom_);
  if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
  const std::optional<std::uint32_t> pid = cardinal_property(*window, pid_atom_);
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

// The server's coordinate translation picks the mapped child under the point and honours input
// shapes, so click-through windows drop out exactly as they do for the pointer.
std::optional<std::uint32_t> WindowProcesses::window_process_at(std::int32_t x, std::int32_t y) {
  if (!connected()) return std::nullopt;
  xcb_window_t window = root_;
  for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
    const auto cookie =
        xcb_translate_coordinates(connection_.get(), root_, window, static_cast<std::int16_t>(x),
                                  static_cast<std::int16_t>(y));
    Reply<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(connection_.get(), cookie, nullptr));
    if (!reply || reply->child == XCB_WINDOW_NONE) return std::nullopt;
    window = reply->child;
    if (const std::optional<std::uint32_t> pid = cardinal_property(window, pid_atom_)) {
      if (*pid != 0) return pid;
    }
  }
  return std::nullopt;
}

}  // namespace nudo::atspi
