#include "x11_connection.h"

#include <cstring>

namespace nudo::platform {

std::unique_ptr<X11Connection> X11Connection::open(const char* display) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<X11Connection>(new X11Connection(connection, it.data));
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection),
      root_(screen->root),
      width_(screen->width_in_pixels),
      height_(screen->height_in_pixels) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

xcb_atom_t X11Connection::atom(const char* name) const {
  auto cookie =
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::uint32_t> X11Connection::cardinal_property(xcb_window_t window,
                                                              xcb_atom_t property,
                                                              xcb_atom_t type) const {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 1);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

std::optional<xcb_window_t> X11Connection::active_window() const {
  static const xcb_atom_t kActive = atom("_NET_ACTIVE_WINDOW");
  auto window = cardinal_property(root_, kActive, XCB_ATOM_WINDOW);
  if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
  return *window;
}

std::optional<std::uint32_t> X11Connection::window_pid(xcb_window_t window) const {
  static const xcb_atom_t kPid = atom("_NET_WM_PID");
  return cardinal_property(window, kPid, XCB_ATOM_CARDINAL);
}

std::optional<xcb_window_t> X11Connection::top_level_of(xcb_window_t window) const {
  while (true) {
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
}

std::optional<ScreenRect> X11Connection::outer_rect(xcb_window_t window) const {
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  if (!geometry) return std::nullopt;
  XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!origin) return std::nullopt;
  const std::int32_t border = geometry->border_width;
  const std::int32_t left = origin->dst_x - border;
  const std::int32_t top = origin->dst_y - border;
  return ScreenRect{left, top, left + geometry->width + 2 * border,
                    top + geometry->height + 2 * border};
}

std::optional<Position> X11Connection::pointer() const {
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!reply) return std::nullopt;
  return Position{reply->root_x, reply->root_y};
}

ScreenRect X11Connection::root_rect() const { return ScreenRect{0, 0, width_, height_}; }

}  // namespace nudo::platform
