#include "x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>
#undef Status  // Xlib's macro would hide nudo::Status

#include <array>
#include <cstdlib>

#include "x11_connection.h"

namespace nudo::platform {

namespace {

constexpr std::uint16_t kCompared =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::uint16_t modifier_mask(const Shortcut& s) {
  std::uint16_t mask = 0;
  if (s.shift) mask |= XCB_MOD_MASK_SHIFT;
  if (s.control) mask |= XCB_MOD_MASK_CONTROL;
  if (s.alt) mask |= XCB_MOD_MASK_1;
  if (s.super) mask |= XCB_MOD_MASK_4;
  return mask;
}

xcb_keysym_t keysym_of(char key) {
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  return XK_0 + (key - '0');
}

struct KeySymbols {
  explicit KeySymbols(xcb_connection_t* c) : symbols(xcb_key_symbols_alloc(c)) {}
  ~KeySymbols() { xcb_key_symbols_free(symbols); }
  KeySymbols(const KeySymbols&) = delete;
  KeySymbols& operator=(const KeySymbols&) = delete;
  xcb_keycode_t keycode(xcb_keysym_t keysym) const {
    XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
    return codes ? codes.get()[0] : XCB_NO_SYMBOL;
  }
  xcb_key_symbols_t* symbols;
};

bool is_key_event(const xcb_generic_event_t* e, std::uint8_t type, xcb_keycode_t keycode,
                  xcb_timestamp_t time) {
  if (!e || (e->response_type & 0x7f) != type) return false;
  auto* key = reinterpret_cast<const xcb_key_press_event_t*>(e);
  return key->detail == keycode && key->time == time;
}

}  // namespace

std::unique_ptr<X11HotKeys> X11HotKeys::open(std::string& error) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "cannot connect to the X server for the global shortcuts";
    return nullptr;
  }
  // Held keys then repeat as presses only, which the held state below swallows.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  XSetEventQueueOwner(display, XCBOwnsEventQueue);
  return std::unique_ptr<X11HotKeys>(new X11HotKeys(display, supported == True));
}

X11HotKeys::X11HotKeys(Display* display, bool detectable_repeat)
    : display_(display),
      connection_(XGetXCBConnection(display)),
      root_(static_cast<xcb_window_t>(DefaultRootWindow(display))),
      detectable_repeat_(detectable_repeat) {}

X11HotKeys::~X11HotKeys() {
  std::free(lookahead_);
  XCloseDisplay(display_);
}

int X11HotKeys::fd() const { return xcb_get_file_descriptor(connection_); }

std::uint16_t X11HotKeys::num_lock_mask() const {
  KeySymbols symbols(connection_);
  const xcb_keycode_t num_lock = symbols.keycode(XK_Num_Lock);
  XcbReply<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (!map || num_lock == XCB_NO_SYMBOL) return XCB_MOD_MASK_2;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int per_modifier = map->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      if (codes[modifier * per_modifier + i] == num_lock) return std::uint16_t(1u << modifier);
    }
  }
  return XCB_MOD_MASK_2;
}

Status X11HotKeys::register_hotkey(std::string_view text, Handler on_press) {
  const std::string name(text);
  const auto shortcut = parse_shortcut(text);
  if (!shortcut) return Status::failure("\"" + name + "\" is not a shortcut");
  const xcb_keycode_t keycode = KeySymbols(connection_).keycode(keysym_of(shortcut->key));
  if (keycode == XCB_NO_SYMBOL) return Status::failure("no key on this keyboard for " + name);

  const std::uint16_t modifiers = modifier_mask(*shortcut);
  const std::uint16_t num_lock = num_lock_mask();
  // Grab the combination whatever Caps Lock and Num Lock say.
  const std::array<std::uint16_t, 4> variants{
      modifiers, std::uint16_t(modifiers | XCB_MOD_MASK_LOCK), std::uint16_t(modifiers | num_lock),
      std::uint16_t(modifiers | XCB_MOD_MASK_LOCK | num_lock)};
  std::array<xcb_void_cookie_t, 4> cookies{};
  for (std::size_t i = 0; i < variants.size(); ++i) {
    cookies[i] = xcb_grab_key_checked(connection_, 1, root_, variants[i], keycode,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  bool taken = false;
  bool failed = false;
  for (const auto& cookie : cookies) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    if (error) (error->error_code == XCB_ACCESS ? taken : failed) = true;
  }
  if (taken || failed) {
    for (std::uint16_t variant : variants) xcb_ungrab_key(connection_, keycode, root_, variant);
    xcb_flush(connection_);
    return Status::failure(taken ? "the shortcut " + name + " is already taken by another program"
                                 : "the X server refused the shortcut " + name);
  }
  bindings_.push_back(Binding{keycode, modifiers, std::move(on_press)});
  return {};
}

void X11HotKeys::dispatch_pending() {
  while (true) {
    xcb_generic_event_t* event = lookahead_ ? lookahead_ : xcb_poll_for_event(connection_);
    lookahead_ = nullptr;
    if (!event) return;
    // Without detectable auto-repeat a held key repeats as release + press at the same time:
    // drop such pairs. With it, a quick second press may share the release's millisecond.
    if (!detectable_repeat_ && (event->response_type & 0x7f) == XCB_KEY_RELEASE) {
      auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
      lookahead_ = xcb_poll_for_event(connection_);
      if (is_key_event(lookahead_, XCB_KEY_PRESS, release->detail, release->time)) {
        std::free(event);
        std::free(lookahead_);
        lookahead_ = nullptr;
        continue;
      }
    }
    handle(*event);
    std::free(event);
  }
}

void X11HotKeys::handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
  const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
  for (Binding& binding : bindings_) {
    if (binding.keycode != key.detail) continue;
    if (type == XCB_KEY_RELEASE) {
      binding.held = false;
    } else if ((key.state & kCompared) == binding.modifiers && !binding.held) {
      binding.held = true;
      binding.on_press();
      return;
    }
  }
}

}  // namespace nudo::platform
