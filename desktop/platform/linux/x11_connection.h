// An owned XCB connection and the few window queries the sensing code needs. XCB is
// thread-safe, so one connection serves the UI thread and the tracker thread alike.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nudo/sensing.h"

namespace nudo::platform {

// Frees an XCB reply (or error) when it goes out of scope.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

class X11Connection {
 public:
  // Connects to $DISPLAY (or the given display); nothing when no X server answers.
  static std::unique_ptr<X11Connection> open(const char* display = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

  xcb_atom_t atom(const char* name) const;

  // _NET_ACTIVE_WINDOW of the root, nothing when none is active.
  std::optional<xcb_window_t> active_window() const;
  // _NET_WM_PID of a window.
  std::optional<std::uint32_t> window_pid(xcb_window_t window) const;
  // The child of the root that holds the window: its frame when a window manager reparented it.
  std::optional<xcb_window_t> top_level_of(xcb_window_t window) const;
  // A window's outer rectangle (border included) in root coordinates.
  std::optional<ScreenRect> outer_rect(xcb_window_t window) const;
  std::optional<Position> pointer() const;
  ScreenRect root_rect() const;

 private:
  X11Connection(xcb_connection_t* connection, xcb_screen_t* screen);
  std::optional<std::uint32_t> cardinal_property(xcb_window_t window, xcb_atom_t property,
                                                 xcb_atom_t type) const;

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::uint16_t width_;
  std::uint16_t height_;
};

}  // namespace nudo::platform
