/*
 * Tests the command table that register_core_commands fills. Each command is dispatched by exact
 * name with a JSON argument string and answers a CommandReply whose text is either JSON or an
 * error message. Handlers share the FakeShell, FakeSensing and AppState built in the fixture. That
 * lets the tests check the allow-list file written under the configuration directory, the paused
 * flag and the one-time hand-over of the screenshot. Arguments are checked before a handler runs,
 * so a rejected call leaves no file behind.
 */
#include "nudo/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "nudo/allowlist.h"
#include "nudo/app_state.h"

namespace nudo {
namespace {

using testing::FakeSensing;
using testing::FakeShell;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name keep directories apart between tests and between runs with
    // different seeds.
    dir_ = std::filesystem::temp_directory_path() /
           ("nudo-commands-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    shell_.configuration_dir = dir_;
    register_core_commands(table_, shell_, sensing_, state_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  CommandReply call(std::string_view name, std::string_view args = "{}") {
    return table_.dispatch(name, args);
  }
  // The file the allow-list commands are expected to write inside the configuration directory.
  std::filesystem::path allowlist_file() const { return dir_ / "allowlist.json"; }

  std::filesystem::path dir_;
  FakeShell shell_;
  FakeSensing sensing_;
  AppState state_;
  CommandTable table_;
};

// A successful reply must match the JSON text exactly, so key order and the compact form are
// checked too.
void expect_success(const CommandReply& reply, std::string_view json) {
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, json);
}

TEST_F(CommandsTest, BadArgumentsAreRejectedBeforeTheHandlerWithTheirNames) {
  struct Case {
    std::string_view command, args, must_mention;
  };
  // An array or a misspelt key counts as a missing argument, null counts as a wrong type, and
  // set_allowlist accepts the positional form only with exactly one element holding a list of
  // names.
  const Case cases[] = {
      {"allow_process", "{}", "missing required argument `name`"},
      {"allow_process", "[]", "missing required argument `name`"},
      {"allow_process", R"({"name": 3})", "argument `name` must be a string"},
      {"allow_process", R"({"name": null})", "argument `name` must be a string"},
      {"allow_process", R"({"nam": "gedit"})", "missing required argument `name`"},
      {"allow_process", "not json", "not valid JSON"},
      {"set_allowlist", "{}", "missing required argument `list`"},
      {"set_allowlist", R"({"list": {"processes": "gedit"}})", "argument `list` must be"},
      {"set_allowlist", R"({"list": {"processes": [1]}})", "argument `list` must be"},
      {"set_allowlist", R"({"list": [["a"], ["b"]]})", "argument `list` must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args));
    const CommandReply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.text.find(c.must_mention), std::string::npos) << reply.text;
    // Every error names the command in backticks as well as the faulty argument.
    EXPECT_NE(reply.text.find("`" + std::string(c.command) + "`"), std::string::npos) << reply.text;
  }
  // No rejected call reached a handler that writes the allow-list.
  EXPECT_FALSE(std::filesystem::exists(allowlist_file()));
}

TEST_F(CommandsTest, UnknownOrMiscasedNamesAreNotFound) {
  // Names match exactly: different case, a trailing space and the empty name all miss.
  for (std::string_view name : {"open_goal", "Toggle_pause", "toggle_pause ", ""}) {
    const CommandReply reply = call(name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "command `" + std::string(name) + "` not found");
  }
  // The pause flag starts true, and no failed lookup changed it.
  EXPECT_TRUE(state_.paused->load());
}

TEST_F(CommandsTest, CommandsWithoutArgumentsIgnoreWhateverTheyAreGiven) {
  // Extra arguments are ignored, and with no file yet get_allowlist answers an empty list.
  expect_success(call("clear_screenshot", R"({"x": 1})"), "null");
  expect_success(call("get_allowlist", "[1, 2]"), R"({"processes":[]})");
}

TEST_F(CommandsTest, TogglePauseFlipsTheSharedFlagAndEmitsNothing) {
  // The flag starts true, so the first toggle answers the new value, false.
  expect_success(call("toggle_pause"), "false");
  EXPECT_FALSE(state_.paused->load());
  expect_success(call("toggle_pause"), "true");
  EXPECT_TRUE(state_.paused->load());
  EXPECT_TRUE(shell_.events.empty());
}

TEST_F(CommandsTest, AllowListRoundTripsThroughTheFile) {
  expect_success(call("get_allowlist"), R"({"processes":[]})");
  // set_allowlist stores the list as given, keeping entries that differ only in case.
  expect_success(call("set_allowlist", R"({"list": {"processes": ["B.exe", "b.exe", "a"]}})"),
                 "null");
  expect_success(call("get_allowlist"), R"({"processes":["B.exe","b.exe","a"]})");
  expect_success(call("allow_process", R"({"name": "A"})"), "null");  // matches "a"
  expect_success(call("allow_process", R"({"name": "zenity"})"), "null");
  // Only zenity was appended at the end; the earlier entries keep their order.
  expect_success(call("get_allowlist"), R"({"processes":["B.exe","b.exe","a","zenity"]})");
  // The positional form with an empty inner list clears the stored names.
  expect_success(call("set_allowlist", R"({"list": [[]]})"), "null");
  expect_success(call("get_allowlist"), R"({"processes":[]})");
  EXPECT_EQ(load_allowlist(allowlist_file()), std::vector<std::string>{});
}

TEST_F(CommandsTest, WriteFailuresAnswerTheErrorText) {
  std::filesystem::create_directories(dir_);
  // A regular file stands where a directory is needed, so creating blocker/sub fails, and both
  // writing commands answer ok false with some error text.
  std::ofstream(dir_ / "blocker") << "a file where a directory should be";
  shell_.configuration_dir = dir_ / "blocker" / "sub";
  for (auto [command, args] : {std::pair{"allow_process", R"({"name": "x"})"},
                               std::pair{"set_allowlist", R"({"list": {"processes": []}})"}}) {
    const CommandReply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_FALSE(reply.text.empty()) << command;
  }
}

TEST_F(CommandsTest, TakeScreenshotHandsItOverOnce) {
  // With nothing stored the answer is null; a taken screenshot is gone afterwards, and
  // clear_screenshot drops one without handing it over.
  expect_success(call("take_screenshot"), "null");
  state_.screenshot.replace("/9j/AA==");
  expect_success(call("take_screenshot"), R"("/9j/AA==")");
  expect_success(call("take_screenshot"), "null");
  state_.screenshot.replace("/9j/AA==");
  expect_success(call("clear_screenshot"), "null");
  expect_success(call("take_screenshot"), "null");
}

TEST_F(CommandsTest, ElementCommandsAnswerTheSensingRecordOrNull) {
  expect_success(call("focused_field"), "null");
  // An empty name, a negative x and absent text are passed through as they are, with the text
  // written as null.
  sensing_.focused = ElementInfo{"", "Edit", -5, 7, 100, 20, std::nullopt};
  expect_success(
      call("focused_field"),
      R"({"name":"","control_type":"Edit","x":-5,"y":7,"width":100,"height":20,"text":null})");

  expect_success(call("element_at_cursor"), "null");
  sensing_.cursor = Position{40, 50};
  sensing_.element_at_point = ElementInfo{"OK", "Button", 1, 2, 3, 4, "go"};
  expect_success(
      call("element_at_cursor"),
      R"({"name":"OK","control_type":"Button","x":1,"y":2,"width":3,"height":4,"text":"go"})");
  // An unreadable pointer asks at the origin.
  ASSERT_EQ(sensing_.points_asked.size(), 2u);
  EXPECT_EQ(sensing_.points_asked[0], (Position{0, 0}));
  // The second call asked at the cursor position the test had set.
  EXPECT_EQ(sensing_.points_asked[1], (Position{40, 50}));
}

}  // namespace
}  // namespace nudo
