// The X11 questions the AT-SPI reader asks to pick an application: which process owns the active
// window, and which owns the window under a point. One connection, used by one thread.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nudo::atspi {

class WindowProcesses {
 public:
  WindowProcesses();
  WindowProcesses(const WindowProcesses&) = delete;
  WindowProcesses& operator=(const WindowProcesses&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // The process of _NET_ACTIVE_WINDOW, from its _NET_WM_PID.
  std::optional<std::uint32_t> active_window_process();

  // The process of the top-level window at a root point. Windows that let input pass through
  // there (an input shape without the point, like the overlay's) are looked through, as the
  // pointer would.
  std::optional<std::uint32_t> window_process_at(std::int32_t x, std::int32_t y);

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  std::optional<std::uint32_t> cardinal_property(xcb_window_t window, xcb_atom_t property);
  struct Client {
    xcb_window_t window = XCB_WINDOW_NONE;
    std::uint32_t pid = 0;
  };
  std::vector<xcb_window_t> top_levels_at(std::int32_t x, std::int32_t y);
  bool takes_input_at(xcb_window_t window, std::int32_t x, std::int32_t y);
  std::optional<Client> client_of(xcb_window_t top_level);

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t active_window_atom_ = XCB_ATOM_NONE;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  bool has_shape_ = false;
};

}  // namespace nudo::atspi
