/*
 * Drives tracker_tick, one pass of the overlay tracker, against fake shell and sensing objects and
 * a real allow-list file in a per-test temporary directory. Each tick reads the pause and
 * point-mode flags from AppState, the allow-list, and either the caret or the element under the
 * pointer. It then sends overlay requests to the shell and emits an update event when the process
 * is allowed. Assertions compare the recorded request strings and events, and call counters show
 * what a tick did not read. Two parameterized suites list cases that must hide the overlay and
 * name matches that must show it.
 */
#include "nudo/tracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "nudo/app_state.h"

namespace nudo {
namespace {

using ::nudo::testing::EmittedEvent;
using ::nudo::testing::FakeSensing;
using ::nudo::testing::FakeShell;

// Caret at x 100, y 200, height 20 in process zenity; the expected overlay position below it is y
// 228, 28 below the caret's top.
const CaretInfo kCaret{100, 200, 20, "zenity"};
// Element outlined in point mode; the expected overlay for it sits at 300,374 and is 120x56, which
// is 26 above the element's top and 26 taller than its height of 30.
const ElementInfo kButton{"OK", "Button", 300, 400, 120, 30, std::nullopt};

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name give each test its own directory, and remove_all clears
    // anything an earlier run left there.
    config_dir_ =
        std::filesystem::temp_directory_path() /
        ("nudo-tracker-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(config_dir_);
    std::filesystem::create_directories(config_dir_);
    // The tracker finds allowlist.json through the shell's configuration directory.
    shell_.configuration_dir = config_dir_;
    // Ticks run unpaused unless a test says otherwise.
    state_.paused->store(false);
  }
  void TearDown() override { std::filesystem::remove_all(config_dir_); }

  void write_allowlist(const std::string& text) {
    // Binary and truncating, so each call replaces the whole file with exactly the given text.
    std::ofstream(config_dir_ / "allowlist.json", std::ios::binary | std::ios::trunc) << text;
  }
  void allow(const std::string& name) {
    // Writes a list with a single entry, in multi-line form.
    write_allowlist("{\n  \"processes\": [\n    \"" + name + "\"\n  ]\n}");
  }
  void tick() { tracker_tick(shell_, sensing_, state_); }

  std::filesystem::path config_dir_;
  FakeShell shell_;
  FakeSensing sensing_;
  AppState state_;
};

TEST_F(TrackerTest, CaretModeShowsOverlayBelowAllowedCaret) {
  allow("zenity");
  sensing_.caret = kCaret;
  tick();
  EXPECT_EQ(shell_.requests,
            (std::vector<std::string>{"overlay: position 100,228", "overlay: show"}));
  EXPECT_EQ(
      shell_.events,
      (std::vector<EmittedEvent>{{"*", "nudo://caret-update",
                                  R"({"x":100,"y":200,"height":20,"process_name":"zenity"})"}}));
}

TEST_F(TrackerTest, PointModeOutlinesElementWhenFrontApplicationIsAllowed) {
  allow("zenity");
  state_.point_mode->store(true);
  sensing_.cursor = Position{310, 410};
  sensing_.element_at_point = kButton;
  sensing_.foreground = "zenity";
  tick();
  // The element is looked up at the pointer position read from sensing.
  EXPECT_EQ(sensing_.points_asked, (std::vector<Position>{{310, 410}}));
  EXPECT_EQ(shell_.requests, (std::vector<std::string>{"overlay: position 300,374",
                                                       "overlay: size 120x56", "overlay: show"}));
  EXPECT_EQ(shell_.events,
            (std::vector<EmittedEvent>{{"*", "nudo://element-update", to_json(kButton)}}));
}

TEST_F(TrackerTest, PointModeAsksAtOriginWhenPointerCannotBeRead) {
  allow("zenity");
  state_.point_mode->store(true);
  sensing_.cursor = std::nullopt;
  sensing_.element_at_point = kButton;
  sensing_.foreground = "zenity";
  tick();
  // With no pointer position the lookup still happens, at 0,0, instead of being skipped.
  EXPECT_EQ(sensing_.points_asked, (std::vector<Position>{{0, 0}}));
  EXPECT_EQ(shell_.requests.back(), "overlay: show");
}

// Every way a tick ends up with nothing to show: one hide request and no event.
struct HiddenCase {
  const char* what;
  std::optional<std::string> allowlist_file;  // nothing: no file at all
  bool point_mode;
  std::optional<CaretInfo> caret;
  std::optional<ElementInfo> element;
  std::optional<std::string> foreground;  // nothing: "unknown"
};

class TrackerHides : public TrackerTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(TrackerHides, WithOneHideRequestAndNoEvent) {
  const HiddenCase& c = GetParam();
  // Without allowlist_file the file stays absent, since SetUp starts from an empty directory.
  if (c.allowlist_file) write_allowlist(*c.allowlist_file);
  state_.point_mode->store(c.point_mode);
  sensing_.caret = c.caret;
  sensing_.element_at_point = c.element;
  sensing_.foreground = c.foreground;
  // A pointer position is always available, so each point-mode case hides only for its listed
  // reason.
  sensing_.cursor = Position{5, 5};
  tick();
  // Exactly one hide request: nothing is positioned or sized first.
  EXPECT_EQ(shell_.requests, (std::vector<std::string>{"overlay: hide"})) << c.what;
  EXPECT_TRUE(shell_.events.empty()) << c.what;
}

const char* const kZenityList = R"({"processes":["zenity"]})";

// Entries are not trimmed and non-ASCII letters are not case-folded, so the trailing-blank and
// accented cases hide.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerHides,
    ::testing::Values(
        HiddenCase{"no allow-list file", std::nullopt, false, kCaret, {}, {}},
        HiddenCase{"empty allow-list", R"({"processes":[]})", false, kCaret, {}, {}},
        HiddenCase{"unparsable allow-list", R"({"processes":["zeni)", false, kCaret, {}, {}},
        HiddenCase{"no caret", kZenityList, false, std::nullopt, {}, {}},
        HiddenCase{"caret application not allowed",
                   kZenityList,
                   false,
                   CaretInfo{1, 2, 16, "gedit"},
                   {},
                   {}},
        HiddenCase{
            "entry with a trailing blank", R"({"processes":["zenity "]})", false, kCaret, {}, {}},
        HiddenCase{"non-ASCII letter case differs",
                   R"({"processes":["Émacs"]})",
                   false,
                   CaretInfo{1, 2, 16, "émacs"},
                   {},
                   {}},
        HiddenCase{"point mode, no element", kZenityList, true, {}, std::nullopt, "zenity"},
        HiddenCase{
            "point mode, front application not allowed", kZenityList, true, {}, kButton, "gedit"},
        HiddenCase{
            "point mode, empty allow-list", R"({"processes":[]})", true, {}, kButton, "zenity"}));

// Names match with ASCII letters compared without case, and "unknown" is an ordinary name.
struct ShownCase {
  const char* what;
  const char* allowlist_file;
  bool point_mode;
  std::optional<std::string> foreground;
  const char* caret_process;
};

class TrackerShows : public TrackerTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(TrackerShows, ForMatchingName) {
  const ShownCase& c = GetParam();
  write_allowlist(c.allowlist_file);
  state_.point_mode->store(c.point_mode);
  sensing_.caret = CaretInfo{1, 2, 16, c.caret_process};
  sensing_.element_at_point = kButton;
  sensing_.foreground = c.foreground;
  tick();
  // Checked first because back() on an empty vector is undefined.
  ASSERT_FALSE(shell_.requests.empty()) << c.what;
  EXPECT_EQ(shell_.requests.back(), "overlay: show") << c.what;
  // A matching tick emits exactly one update event.
  ASSERT_EQ(shell_.events.size(), 1u) << c.what;
}

// In the last case the caret's process name is x, so the match can only come from the missing
// foreground name, which reads as unknown in point mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerShows,
    ::testing::Values(
        ShownCase{"caret, ASCII case differs", R"({"processes":["ZeNiTy"]})", false, {}, "zenity"},
        ShownCase{"caret, unnamed process", R"({"processes":["unknown"]})", false, {}, "unknown"},
        ShownCase{"point, unnamed front application", R"({"processes":["unknown"]})", true,
                  std::nullopt, "x"}));

TEST_F(TrackerTest, PausedOnlyHidesAndReadsNothing) {
  allow("zenity");
  sensing_.caret = kCaret;
  state_.paused->store(true);
  tick();
  tick();
  EXPECT_EQ(shell_.requests, (std::vector<std::string>{"overlay: hide", "overlay: hide"}));
  EXPECT_TRUE(shell_.events.empty());
  // A paused tick neither consults the configuration directory nor reads the caret; it only hides,
  // once per tick.
  EXPECT_EQ(shell_.config_dir_calls, 0);
  EXPECT_EQ(sensing_.caret_calls, 0);
}

TEST_F(TrackerTest, UnregisteredFlagsMeanPausedAndCaretMode) {
  allow("zenity");
  sensing_.caret = kCaret;
  sensing_.element_at_point = kButton;
  AppState unregistered;
  // A null paused flag counts as paused: the tick only hides.
  unregistered.paused = nullptr;
  tracker_tick(shell_, sensing_, unregistered);
  EXPECT_EQ(shell_.requests, (std::vector<std::string>{"overlay: hide"}));

  shell_.requests.clear();
  unregistered.paused = std::make_shared<std::atomic<bool>>(false);
  // A null point-mode flag counts as caret mode, so the caret is read and no element lookup is
  // made.
  unregistered.point_mode = nullptr;
  tracker_tick(shell_, sensing_, unregistered);
  EXPECT_EQ(sensing_.caret_calls, 1);
  EXPECT_TRUE(sensing_.points_asked.empty());
  EXPECT_EQ(shell_.events.at(0).name, "nudo://caret-update");
}

TEST_F(TrackerTest, WithoutOverlayWindowDoesNothing) {
  // With no overlay window, neither a paused nor an unpaused tick sends a request, emits an event
  // or reads the caret.
  shell_.remove_window("overlay");
  allow("zenity");
  sensing_.caret = kCaret;
  for (bool paused : {true, false}) {
    state_.paused->store(paused);
    tick();
  }
  EXPECT_TRUE(shell_.requests.empty());
  EXPECT_TRUE(shell_.events.empty());
  EXPECT_EQ(sensing_.caret_calls, 0);
}

TEST_F(TrackerTest, ReadsAllowListAfreshEveryTick) {
  sensing_.caret = kCaret;
  allow("zenity");
  tick();
  // The middle tick hides because the file now allows only gedit, and the third shows again, so
  // nothing from an earlier allow-list is kept between ticks.
  write_allowlist(R"({"processes":["gedit"]})");
  tick();
  allow("zenity");
  tick();
  EXPECT_EQ(shell_.requests,
            (std::vector<std::string>{"overlay: position 100,228", "overlay: show", "overlay: hide",
                                      "overlay: position 100,228", "overlay: show"}));
  EXPECT_EQ(shell_.events.size(), 2u);
}

TEST_F(TrackerTest, ReadsAllowListFromWorkingDirectoryWithoutConfigDirectory) {
  allow("zenity");
  // With no configuration directory, allowlist.json is looked up relative to the working
  // directory, which is switched for this one tick.
  shell_.configuration_dir = std::nullopt;
  sensing_.caret = kCaret;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(config_dir_);
  tick();
  // Restored before the assertions, so later tests start in the previous directory.
  std::filesystem::current_path(previous);
  EXPECT_EQ(shell_.requests.back(), "overlay: show");
}

TEST_F(TrackerTest, CaretModeAfterPointModeLeavesSizeAlone) {
  allow("zenity");
  sensing_.caret = kCaret;
  sensing_.element_at_point = kButton;
  sensing_.foreground = "zenity";
  state_.point_mode->store(true);
  tick();
  state_.point_mode->store(false);
  tick();
  // Caret mode moves the overlay but sends no size request, so the 120x56 from the point-mode tick
  // remains.
  EXPECT_EQ(shell_.fake_window("overlay").size, (Size{120, 56}));
  EXPECT_EQ(shell_.fake_window("overlay").position, (Position{100, 228}));
  ASSERT_EQ(shell_.events.size(), 2u);
  EXPECT_EQ(shell_.events[1].name, "nudo://caret-update");
}

}  // namespace
}  // namespace nudo
