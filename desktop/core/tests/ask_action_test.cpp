#include "nudo/ask_action.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "fakes.h"
#include "nudo/allowlist.h"
#include "nudo/app_state.h"

namespace nudo {
namespace {

using nlohmann::json;
using testing::EmittedEvent;
using testing::FakeSensing;
using testing::FakeShell;

class AskActionTest : public ::testing::Test {
 protected:
  // Each test gets its own directory, named after the test and wiped first, so an allow-list left
  // by an earlier run cannot change the result.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nudo-ask-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    shell_.configuration_dir = dir_;
    // The default window is 300 by 200, large enough to be captured, and the focused field carries
    // text so that allowed cases see an element.
    sensing_.foreground = "gedit";
    sensing_.window_rect = ScreenRect{10, 20, 310, 220};
    sensing_.focused = ElementInfo{"Message", "Edit", 10, 20, 200, 30, "hello"};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void allow(std::vector<std::string> names) {
    ASSERT_TRUE(save_allowlist(names, allowlist_path(dir_)).ok());
  }
  void ask() { ask_action(shell_, sensing_, state_); }
  // Expects exactly one event; when there is none it returns null so the failing test goes on
  // without crashing.
  json goal_open_payload() const {
    EXPECT_EQ(shell_.events.size(), 1u);
    if (shell_.events.empty()) return nullptr;
    const EmittedEvent& e = shell_.events.back();
    EXPECT_EQ(e.target, "goal");
    EXPECT_EQ(e.name, "nudo://goal-open");
    return json::parse(e.payload);
  }

  std::filesystem::path dir_;
  FakeShell shell_;
  FakeSensing sensing_;
  AppState state_;
};

TEST_F(AskActionTest, NotAllowedOpensTheWindowWithoutLookingInside) {
  allow({"other"});
  // A stale screenshot must be discarded even when the new context may not take one.
  state_.screenshot.replace("old");
  ask();
  EXPECT_EQ(shell_.events.at(0).payload,
            R"({"process_name":"gedit","allowed":false,"element":null,"has_screenshot":false})");
  EXPECT_EQ(sensing_.focus_calls, 0);
  EXPECT_EQ(sensing_.capture_calls, 0);
  EXPECT_EQ(state_.screenshot.take(), std::nullopt);
  // Order matters: the window is centred before it is shown and focused.
  EXPECT_EQ(shell_.requests,
            (std::vector<std::string>{"goal: center", "goal: show", "goal: focus"}));
}

TEST_F(AskActionTest, AllowedReadsTheFieldAndKeepsTheScreenshotForTheCommand) {
  allow({"GEDIT"});  // ASCII case is ignored
  ask();
  const json payload = goal_open_payload();
  EXPECT_EQ(payload["process_name"], "gedit");
  EXPECT_EQ(payload["allowed"], true);
  EXPECT_EQ(payload["element"]["text"], "hello");
  EXPECT_EQ(payload["has_screenshot"], true);
  const auto shot = state_.screenshot.take();
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->rfind("/9j/", 0), 0u) << "Base64 of a JPEG starts with /9j/";
}

TEST_F(AskActionTest, AllowedWithoutElementOrCaptureDegrades) {
  allow({"gedit"});
  // With no focused element the payload's element is null, and a window only 49 high is refused
  // for capture, so has_screenshot is false and the stale shot is still dropped.
  sensing_.focused.reset();
  sensing_.window_rect = ScreenRect{0, 0, 300, 49};  // below the capture limit
  state_.screenshot.replace("old");
  ask();
  EXPECT_EQ(shell_.events.at(0).payload,
            R"({"process_name":"gedit","allowed":true,"element":null,"has_screenshot":false})");
  EXPECT_EQ(state_.screenshot.take(), std::nullopt);
}

TEST_F(AskActionTest, UnknownProcessIsAnOrdinaryName) {
  // With no foreground name the fake answers kUnknownProcess, and "unknown" is matched against the
  // list like any other name.
  sensing_.foreground.reset();
  for (bool listed : {false, true}) {
    // The previous ask left the goal window visible, so it is hidden again and the events cleared;
    // otherwise the next ask would only hide it.
    shell_.fake_window("goal").visible = false;
    shell_.events.clear();
    allow(listed ? std::vector<std::string>{"unknown"} : std::vector<std::string>{});
    ask();
    const json payload = goal_open_payload();
    EXPECT_EQ(payload["process_name"], "unknown");
    EXPECT_EQ(payload["allowed"], listed);
  }
}

TEST_F(AskActionTest, FieldTextIsCutAtSixThousandCharacters) {
  allow({"gedit"});
  const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
  struct Case {
    std::string text, expected;
  };
  std::string six_thousand_euros;
  // Six thousand euro signs are 18000 bytes but 6000 characters, so they pass whole, which shows
  // the limit counts characters, while one more character is cut off.
  for (int i = 0; i < 6000; ++i) six_thousand_euros += euro;
  const Case cases[] = {
      {std::string(6001, 'a'), std::string(6000, 'a')},
      {std::string(6000, 'a'), std::string(6000, 'a')},
      {six_thousand_euros, six_thousand_euros},
      {six_thousand_euros + "b", six_thousand_euros},
  };
  for (const Case& c : cases) {
    shell_.fake_window("goal").visible = false;
    shell_.events.clear();
    sensing_.focused->text = c.text;
    ask();
    EXPECT_EQ(goal_open_payload()["element"]["text"], c.expected);
  }
}

TEST_F(AskActionTest, VisibleWindowIsHiddenAndTheScreenshotDropped) {
  allow({"gedit"});
  shell_.fake_window("goal").visible = true;
  state_.screenshot.replace("waiting");
  ask();
  // A visible window is only hidden: nothing is emitted, the screenshot is dropped and the
  // foreground is never queried.
  EXPECT_EQ(shell_.requests, std::vector<std::string>{"goal: hide"});
  EXPECT_TRUE(shell_.events.empty());
  EXPECT_EQ(state_.screenshot.take(), std::nullopt);
  EXPECT_EQ(sensing_.foreground_calls, 0);

  ask();  // opens again with a fresh context
  // FakeWindow::hide cleared visible, so this second call takes the opening path.
  EXPECT_EQ(goal_open_payload()["allowed"], true);
}

TEST_F(AskActionTest, FailedVisibilityQueryCountsAsHidden) {
  // An unreadable visibility is treated as hidden, so the window opens; no allow-list was written,
  // yet the process name is still reported.
  shell_.fake_window("goal").visibility_fails = true;
  ask();
  EXPECT_EQ(goal_open_payload()["process_name"], "gedit");
}

TEST_F(AskActionTest, NoAskWindowDoesNothing) {
  // Without a goal window, ask returns before reading anything from the foreground application.
  shell_.remove_window("goal");
  ask();
  EXPECT_TRUE(shell_.events.empty());
  EXPECT_EQ(sensing_.foreground_calls, 0);
}

}  // namespace
}  // namespace nudo
