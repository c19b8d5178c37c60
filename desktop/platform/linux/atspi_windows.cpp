#include "atspi_windows.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <xcb/shape.h>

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
  const xcb_query_extension_reply_t* shape =
      xcb_get_extension_data(connection_.get(), &xcb_shape_id);
  has_shape_ = shape && shape->present;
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

// Top-level windows that cover the point, from the top of the stack down. Requests are
// pipelined, so a deep stack costs two round trips.
std::vector<xcb_window_t> WindowProcesses::top_levels_at(std::int32_t x, std::int32_t y) {
  std::vector<xcb_window_t> covering;
  xcb_connection_t* c = connection_.get();
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
  if (!tree) return covering;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
  std::vector<xcb_get_geometry_cookie_t> geometries(count);
  for (int i = 0; i < count; ++i) {
    attributes[i] = xcb_get_window_attributes(c, children[i]);
    geometries[i] = xcb_get_geometry(c, children[i]);
  }
  for (int i = count - 1; i >= 0; --i) {
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, attributes[i], nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometries[i], nullptr));
    if (!attrs || !geometry || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const std::int32_t border = geometry->border_width;
    if (x >= geometry->x && y >= geometry->y && x < geometry->x + geometry->width + 2 * border &&
        y < geometry->y + geometry->height + 2 * border) {
      covering.push_back(children[i]);
    }
  }
  return covering;
}

// A click-through window (like the overlay) has an input shape without the point: the pointer,
// and so this lookup, passes through it to the window below.
bool WindowProcesses::takes_input_at(xcb_window_t window, std::int32_t x, std::int32_t y) {
  if (!has_shape_) return true;
  xcb_connection_t* c = connection_.get();
  Reply<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr));
  if (!shape) return true;
  const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape.get());
  const int count = xcb_shape_get_rectangles_rectangles_length(shape.get());
  for (int i = 0; i < count; ++i) {
    if (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
        y < rects[i].y + rects[i].height) {
      return true;
    }
  }
  return false;
}

// The client window inside a top-level (the top-level itself, or a window below a window
// manager's frame, which may hold dozens of decoration windows): the first one found, breadth
// first, that names its process. Each level's requests are pipelined.
std::optional<WindowProcesses::Client> WindowProcesses::client_of(xcb_window_t top_level) {
  xcb_connection_t* c = connection_.get();
  std::vector<xcb_window_t> level{top_level};
  for (int depth = 0; depth < kMaxWindowDepth && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> pids;
    for (const xcb_window_t window : level) {
      pids.push_back(xcb_get_property(c, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1));
    }
    std::optional<Client> found;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (found) {
        xcb_discard_reply(c, pids[i].sequence);
        continue;
      }
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, pids[i], nullptr));
      if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
        std::uint32_t pid = 0;
        std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
        if (pid != 0) found = Client{level[i], pid};
      }
    }
    if (found) return found;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const xcb_window_t window : level) trees.push_back(xcb_query_tree(c, window));
    std::vector<xcb_window_t> next;
    for (const xcb_query_tree_cookie_t cookie : trees) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// A top-level whose client lets input through at the point is looked through, as the pointer
// would be; the first other one names the process, or nothing when it has no client.
std::optional<std::uint32_t> WindowProcesses::window_process_at(std::int32_t x, std::int32_t y) {
  if (!connected()) return std::nullopt;
  for (const xcb_window_t top_level : top_levels_at(x, y)) {
    const std::optional<Client> client = client_of(top_level);
    if (!client) return std::nullopt;
    const auto cookie =
        xcb_translate_coordinates(connection_.get(), root_, client->window,
                                  static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(connection_.get(), cookie, nullptr));
    if (!place) return std::nullopt;
    if (takes_input_at(client->window, place->dst_x, place->dst_y)) return client->pid;
  }
  return std::nullopt;
}

}  // namespace nudo::atspi
