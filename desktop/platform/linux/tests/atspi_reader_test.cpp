// The AT-SPI reader against real GTK applications (zenity and a small GTK window of the tests)
// and an application that exposes no accessible tree, in the headless desktop session.
#include "atspi_reader.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nudo::atspi {
namespace {

using namespace std::chrono_literals;

using Child = nudo::testing::ChildProcess;

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
  return output;
}

void keys(const std::string& names) { run("xdotool key --delay 30 " + names); }

// The first answer that passes, or nothing.
template <class T>
std::optional<T> eventually(const std::function<std::optional<T>()>& probe,
                            const std::function<bool(const T&)>& good, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    std::optional<T> answer = probe();
    if (answer && good(*answer)) return answer;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

class AtspiReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { reader_ = AtspiReader::shared(); }
  static void TearDownTestSuite() { reader_.reset(); }
  void SetUp() override { ASSERT_TRUE(reader_->ready()); }

  // The focused element once the application's window is active and its focus settled.
  std::optional<ElementInfo> focus_where(const std::function<bool(const ElementInfo&)>& good,
                                         int tries = 100) {
    return eventually<ElementInfo>([] { return reader_->focused_element_info(); }, good, tries);
  }
  std::optional<CaretSpot> caret_where(const std::function<bool(const CaretSpot&)>& good) {
    return eventually<CaretSpot>([] { return reader_->caret(); }, good, 30);
  }

  static std::shared_ptr<AtspiReader> reader_;
};
std::shared_ptr<AtspiReader> AtspiReaderTest::reader_;

// An override-redirect window of this process over a screen rectangle, click-through or not.
class Cover {
 public:
  explicit Cover(const ElementInfo& area) : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t override_redirect = 1;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root,
                      static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                      static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    const std::string name = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, name.size(), name.data()), nullptr);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    std::free(atom);
    xcb_map_window(connection_, window_);
    xcb_aux_sync();
  }
  ~Cover() { xcb_disconnect(connection_); }
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;

  void let_input_through(bool through) {
    if (through) {
      xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, 0, window_, 0, 0, 0,
                           nullptr);
    } else {
      xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window_, 0, 0, XCB_NONE);
    }
    xcb_aux_sync();
  }

 private:
  void xcb_aux_sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

struct Geometry {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The active window's client area in root coordinates, as the X server reports it.
std::optional<Geometry> active_window_geometry() {
  Geometry g;
  const std::string info = run("xwininfo -id \"$(xdotool getactivewindow)\"");
  const auto number = [&](const char* key, std::int32_t& out) {
    const std::size_t at = info.find(key);
    return at != std::string::npos &&
           std::sscanf(info.c_str() + at + std::strlen(key), "%d", &out) == 1;
  };
  if (!number("Absolute upper-left X:", g.x) || !number("Absolute upper-left Y:", g.y) ||
      !number("Width:", g.width) || !number("Height:", g.height)) {
    return std::nullopt;
  }
  return g;
}

TEST_F(AtspiReaderTest, SwitchesSessionAccessibilityOn) {
  EXPECT_NE(run("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled")
                .find("true"),
            std::string::npos);
}

TEST_F(AtspiReaderTest, DescribesFocusedEntryNamedByItsLabel) {
  Child probe({NUDO_ATSPI_PROBE, "Ada Lovelace"});
  // Once the window manager has placed the window, the entry lies inside it as the X server
  // reports its geometry.
  const auto entry = focus_where([](const ElementInfo& e) {
    const auto window = active_window_geometry();
    return e.text == "Ada Lovelace" && window && e.x >= window->x && e.y >= window->y &&
           e.x + e.width <= window->x + window->width &&
           e.y + e.height <= window->y + window->height;
  });
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->control_type, "Edit");
  EXPECT_EQ(entry->name, "Full name");
  EXPECT_GT(entry->width, 20);
  EXPECT_GT(entry->height, 10);

  // What the user types is read back, whole.
  keys("--clearmodifiers End type ', Countess'");
  EXPECT_TRUE(focus_where([](const ElementInfo& e) { return e.text == "Ada Lovelace, Countess"; }));

  // The widgets below the entry, found under the point, in tab order.
  std::vector<std::pair<std::string, std::string>> seen;
  for (int i = 0; i < 2; ++i) {
    keys("Tab");
    const auto focus = focus_where([&](const ElementInfo& e) { return e.text != entry->text; });
    ASSERT_TRUE(focus);
    EXPECT_EQ(reader_->element_info_at(focus->x + focus->width / 2, focus->y + focus->height / 2),
              focus);
    seen.emplace_back(focus->control_type, focus->name);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"Checkbox", "Remember me"},
                                                                    {"Button", "Send"}}));
}

TEST_F(AtspiReaderTest, LooksThroughClickThroughWindowsOnly) {
  Child probe({NUDO_ATSPI_PROBE, "under cover"});
  ASSERT_TRUE(focus_where([](const ElementInfo& e) { return e.text == "under cover"; }));
  keys("Tab Tab");
  const auto button = focus_where([](const ElementInfo& e) { return e.name == "Send"; });
  ASSERT_TRUE(button);
  const std::int32_t cx = button->x + button->width / 2, cy = button->y + button->height / 2;

  Cover cover(*button);
  cover.let_input_through(true);
  EXPECT_EQ(reader_->element_info_at(cx, cy), button);
  // Once it takes input it hides the button; and a window of our own is never read.
  cover.let_input_through(false);
  EXPECT_EQ(reader_->element_info_at(cx, cy), std::nullopt);
}

TEST_F(AtspiReaderTest, NeverReadsPasswordFields) {
  Child zenity({"zenity", "--password", "--title=Secret"});
  keys("--clearmodifiers type 'hunter2'");
  const auto field = focus_where([](const ElementInfo& e) { return e.control_type == "Edit"; });
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text, std::nullopt);
}

TEST_F(AtspiReaderTest, DialogButtonsByFocusAndUnderPoint) {
  Child zenity({"zenity", "--question", "--title=Probe", "--text=Proceed?", "--ok-label=Proceed",
                "--cancel-label=Stop"});
  std::set<std::string> buttons;
  for (int i = 0; i < 4 && buttons.size() < 2; ++i) {
    const auto focus = focus_where(
        [&](const ElementInfo& e) {
          return e.control_type == "Button" && !buttons.contains(e.name);
        },
        20);
    if (focus) {
      buttons.insert(focus->name);
      EXPECT_EQ(focus->text, std::nullopt);
      EXPECT_EQ(reader_->element_info_at(focus->x + focus->width / 2, focus->y + focus->height / 2),
                focus);
    }
    keys("Tab");
  }
  EXPECT_EQ(buttons, (std::set<std::string>{"Proceed", "Stop"}));
}

TEST_F(AtspiReaderTest, CaretAtStartMiddleAndEnd) {
  Child zenity({"zenity", "--entry", "--title=Caret", "--text=Word:", "--entry-text=MMMMMM"});
  const auto entry = focus_where([](const ElementInfo& e) { return e.text == "MMMMMM"; });
  ASSERT_TRUE(entry);

  keys("Home");
  const auto start = caret_where([&](const CaretSpot& c) { return c.x < entry->x + 16; });
  keys("Right Right Right");
  const auto middle = caret_where([&](const CaretSpot& c) { return start && c.x > start->x; });
  keys("End");
  const auto end = caret_where([&](const CaretSpot& c) { return middle && c.x > middle->x; });
  ASSERT_TRUE(start && middle && end);

  // Six equal letters: the caret advances by the same width over each half.
  EXPECT_GT(middle->x - start->x, 6);
  EXPECT_EQ(end->x - middle->x, middle->x - start->x);
  for (const CaretSpot& caret : {*start, *middle, *end}) {
    EXPECT_EQ(caret.pid, static_cast<std::uint32_t>(zenity.pid()));
    EXPECT_GE(caret.height, 16);
    EXPECT_GE(caret.y, entry->y);
    EXPECT_LE(caret.y + caret.height, entry->y + entry->height);
    EXPECT_EQ(caret.y, start->y);
  }
}

TEST_F(AtspiReaderTest, NothingFromApplicationWithoutAccessibleTree) {
  Child zenity({"zenity", "--entry", "--title=Behind", "--entry-text=left behind"});
  ASSERT_TRUE(focus_where([](const ElementInfo& e) { return e.text == "left behind"; }));

  // The same toolkit with its accessibility bridge switched off exposes nothing.
  Child silent(
      {"env", "NO_AT_BRIDGE=1", "zenity", "--entry", "--title=Silent", "--entry-text=no tree"});
  const auto in_front = eventually<std::string>(
      [] { return std::optional(run("xdotool getactivewindow getwindowname")); },
      [](const std::string& name) { return name == "Silent\n"; });
  ASSERT_EQ(in_front, "Silent\n");
  // Once it is in front, the other entry's focus stays behind with its application.
  EXPECT_EQ(reader_->focused_element_info(), std::nullopt);
  EXPECT_EQ(reader_->caret(), std::nullopt);
  const auto window = active_window_geometry();
  ASSERT_TRUE(window);
  EXPECT_EQ(reader_->element_info_at(window->x + window->width / 2, window->y + window->height / 2),
            std::nullopt);
}

}  // namespace
}  // namespace nudo::atspi
