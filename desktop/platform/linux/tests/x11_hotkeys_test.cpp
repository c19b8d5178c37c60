// Global shortcuts against a real X server: keys are typed through XTest.
#include "x11_hotkeys.h"

#include <gtest/gtest.h>
#include <poll.h>

// Xlib after GoogleTest: its macros (None, Bool, Status) would break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace nudo::platform {
namespace {

using namespace std::chrono_literals;

// A second X client that types.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void down(KeySym key) { send(key, True); }
  void up(KeySym key) { send(key, False); }
  // Presses the keys in order and releases them in reverse order.
  void chord(const std::vector<KeySym>& keys) {
    for (KeySym k : keys) down(k);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) up(*it);
  }

 private:
  void send(KeySym key, Bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), press, CurrentTime);
    XFlush(display_);
  }
  Display* display_;
};

class HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    hotkeys_ = X11HotKeys::open(error);
    ASSERT_TRUE(hotkeys_) << error;
    ASSERT_TRUE(keyboard_.ok());
    ASSERT_TRUE(hotkeys_->register_hotkey("Alt+Shift+G", [this] { ++presses_; }).ok());
  }

  // Dispatches for a while: until `until` presses were seen, then a little longer so that
  // extra presses would show.
  int presses_after(std::chrono::milliseconds at_most, int until = 1) {
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    auto settle = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < std::min(deadline, settle)) {
      pollfd fd{hotkeys_->fd(), POLLIN, 0};
      poll(&fd, 1, 20);
      hotkeys_->dispatch_pending();
      if (presses_ >= until && settle == std::chrono::steady_clock::time_point::max()) {
        settle = std::chrono::steady_clock::now() + 300ms;
      }
    }
    return presses_;
  }

  std::unique_ptr<X11HotKeys> hotkeys_;
  Keyboard keyboard_;
  int presses_ = 0;
};

TEST_F(HotKeysTest, OnePressWhateverTheLockKeysSay) {
  keyboard_.chord({XK_Alt_L, XK_Shift_L, XK_g});
  EXPECT_EQ(presses_after(3s, 1), 1);

  for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
    keyboard_.chord({lock});  // on
    keyboard_.chord({XK_Alt_L, XK_Shift_L, XK_g});
    keyboard_.chord({lock});  // off
  }
  EXPECT_EQ(presses_after(3s, 3), 3);
}

TEST_F(HotKeysTest, HoldingGivesOnePress) {
  keyboard_.down(XK_Alt_L);
  keyboard_.down(XK_Shift_L);
  keyboard_.down(XK_g);
  presses_after(1500ms, 99);  // longer than the server's auto-repeat delay
  keyboard_.up(XK_g);
  keyboard_.up(XK_Shift_L);
  keyboard_.up(XK_Alt_L);
  EXPECT_EQ(presses_after(1s, 2), 1);

  keyboard_.chord({XK_Alt_L, XK_Shift_L, XK_g});  // and the next press still counts
  EXPECT_EQ(presses_after(3s, 2), 2);
}

TEST_F(HotKeysTest, OtherCombinationsAreNotCaught) {
  keyboard_.chord({XK_Alt_L, XK_g});
  keyboard_.chord({XK_Alt_L, XK_Shift_L, XK_h});
  keyboard_.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_g});
  EXPECT_EQ(presses_after(800ms, 1), 0);
}

TEST_F(HotKeysTest, ACombinationHeldByAnotherClientIsTaken) {
  std::string error;
  auto other = X11HotKeys::open(error);
  ASSERT_TRUE(other) << error;
  const Status status = other->register_hotkey("Alt+Shift+G", [] {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "the shortcut Alt+Shift+G is already taken by another program");
  EXPECT_TRUE(other->register_hotkey("Alt+Shift+P", [] {}).ok());
}

TEST_F(HotKeysTest, MalformedShortcutIsRefused) {
  const Status status = hotkeys_->register_hotkey("Alt+Shift+", [] {});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("Alt+Shift+"), std::string::npos);
}

}  // namespace
}  // namespace nudo::platform
