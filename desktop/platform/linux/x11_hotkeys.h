// Hot keys on X11: passive key grabs on the root window, on a connection of their own so their
// events can be read on the UI thread whenever its file descriptor turns readable.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "nudo/hotkeys.h"

typedef struct _XDisplay Display;

namespace nudo::platform {

class X11HotKeys final : public HotKeys {
 public:
  // Nothing (and the reason in error) when no X server answers.
  static std::unique_ptr<X11HotKeys> open(std::string& error);
  ~X11HotKeys() override;
  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  Status register_hotkey(std::string_view shortcut, Handler on_press) override;

  // Watch this descriptor for reading and call dispatch_pending() on the UI thread.
  int fd() const;
  // Runs the handlers of every press waiting on the connection.
  void dispatch_pending();

 private:
  struct Binding {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
    Handler on_press;
    bool held = false;
  };

  X11HotKeys(Display* display, bool detectable_repeat);
  std::uint16_t num_lock_mask() const;
  void handle(const xcb_generic_event_t& event);

  Display* display_;
  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::vector<Binding> bindings_;
  // Whether the server reports a held key as presses only; otherwise repeats arrive as
  // release + press pairs that must be dropped.
  bool detectable_repeat_;
  xcb_generic_event_t* lookahead_ = nullptr;
};

}  // namespace nudo::platform
