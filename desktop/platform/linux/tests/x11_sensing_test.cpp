// Linux sensing against a real X server, window manager and GTK application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "linux_sensing.h"
#include "support/child_process.h"
#include "x11_connection.h"

namespace nudo::platform {
namespace {

using namespace std::chrono_literals;

using Child = nudo::testing::ChildProcess;

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class SensingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sensing_ = LinuxSensing::open();
    ASSERT_TRUE(sensing_) << "no X server";
  }
  std::unique_ptr<LinuxSensing> sensing_;
};

TEST_F(SensingTest, ProcessNamesComeFromTheExecutableLink) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nudo-sensing-names";
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir /
                                     "Sl\xC3\xAB"
                                     "ep.Bin";
  std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
  Child sleeper({copy.string(), "30"});
  Child ended({"/bin/true"});
  const pid_t ended_pid = ended.pid();
  ended.stop();

  struct Case {
    std::uint32_t pid;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {static_cast<std::uint32_t>(getpid()), "nudo_platform_tests"},
      {static_cast<std::uint32_t>(sleeper.pid()),
       "Sl\xC3\xAB"
       "ep.Bin"},  // case and UTF-8 kept
      {0, std::nullopt},
      {static_cast<std::uint32_t>(ended_pid), std::nullopt},
  };
  ASSERT_TRUE(eventually([&] {
    return sensing_->process_name_for_pid(sleeper.pid()) == std::optional<std::string>(
                                                                "Sl\xC3\xAB"
                                                                "ep.Bin");
  }));
  for (const Case& c : cases) EXPECT_EQ(sensing_->process_name_for_pid(c.pid), c.name) << c.pid;
  std::filesystem::remove_all(dir);
}

TEST_F(SensingTest, ForegroundIsTheActiveGtkApplication) {
  Child zenity({"/usr/bin/zenity", "--entry", "--title=front", "--text=type here"});
  ASSERT_TRUE(eventually([&] { return sensing_->foreground_process_name() == "zenity"; }));

  // The outer frame holds the client window and lies on the screen.
  auto x = X11Connection::open();
  ASSERT_TRUE(x);
  const auto client = x->outer_rect(*x->active_window());
  const auto frame = sensing_->foreground_window_rect();
  ASSERT_TRUE(client && frame);
  EXPECT_LE(frame->left, client->left);
  EXPECT_LE(frame->top, client->top);
  EXPECT_GE(frame->right, client->right);
  EXPECT_GE(frame->bottom, client->bottom);
  EXPECT_LT(client->top - frame->top, 100) << "the frame is its window manager's, not the root";

  zenity.stop();
  ASSERT_TRUE(eventually([&] { return sensing_->foreground_process_name() != "zenity"; }));
}

TEST_F(SensingTest, CursorFollowsThePointer) {
  ASSERT_EQ(std::system("xdotool mousemove 321 234"), 0);
  EXPECT_TRUE(eventually([&] { return sensing_->cursor_position() == Position{321, 234}; }));
}

// A window of one colour, mapped and activated through the window manager.
class SolidWindow {
 public:
  SolidWindow(X11Connection& x, std::uint32_t rgb, std::uint16_t width, std::uint16_t height)
      : x_(x), id_(xcb_generate_id(x.get())) {
    const std::uint32_t values[] = {rgb};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, id_, x.root(), 100, 100, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(x.get(), id_);
    xcb_flush(x.get());
  }
  ~SolidWindow() {
    xcb_destroy_window(x_.get(), id_);
    xcb_flush(x_.get());
  }
  xcb_window_t id() const { return id_; }

 private:
  X11Connection& x_;
  xcb_window_t id_;
};

TEST_F(SensingTest, CaptureReadsTheScreenAsBgrx) {
  auto x = X11Connection::open();
  ASSERT_TRUE(x);
  SolidWindow red(*x, 0xFF0000, 200, 120);
  const std::string activate = "xdotool windowactivate --sync " + std::to_string(red.id());
  ASSERT_TRUE(eventually([&] { return std::system(activate.c_str()) == 0; }));
  std::optional<ScreenRect> inner;
  ASSERT_TRUE(eventually([&] {
    inner = x->outer_rect(red.id());
    auto image = inner ? sensing_->capture_screen_area(*inner) : std::nullopt;
    return image && image->pixels[0] == 0 && image->pixels[2] == 0xFF;
  }));

  const auto image = sensing_->capture_screen_area(*inner);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size, (ImageSize{200, 120}));
  ASSERT_EQ(image->pixels.size(), 200u * 120u * 4u);
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    ASSERT_EQ(image->pixels[i + 0], 0x00) << "blue at " << i / 4;
    ASSERT_EQ(image->pixels[i + 1], 0x00) << "green at " << i / 4;
    ASSERT_EQ(image->pixels[i + 2], 0xFF) << "red at " << i / 4;
  }

  // An area hanging over the screen's top-left corner: the outside part reads black.
  const ScreenRect corner{inner->left - 150, inner->top - 150, inner->left + 50, inner->top + 50};
  const ScreenRect over{-10, -10, 40, 40};
  const auto hanging = sensing_->capture_screen_area(over);
  ASSERT_TRUE(hanging);
  EXPECT_EQ(hanging->size, (ImageSize{50, 50}));
  const auto at_corner = sensing_->capture_screen_area(corner);
  ASSERT_TRUE(at_corner);
  const auto pixel = [&](std::uint32_t px, std::uint32_t py) {
    return &at_corner->pixels[(std::size_t{py} * 200 + px) * 4];
  };
  EXPECT_EQ(pixel(199, 199)[2], 0xFF);  // inside the red window
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(hanging->pixels[channel], 0) << "outside the screen is black";
  }
  EXPECT_FALSE(sensing_->capture_screen_area(ScreenRect{10, 10, 10, 20}));
}

}  // namespace
}  // namespace nudo::platform
