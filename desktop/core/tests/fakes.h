// Test doubles of the shell and of the sensing interface: they record every request and event.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nudo/sensing.h"
#include "nudo/shell.h"

namespace nudo::testing {

// A window that appends every request to a log shared with its shell, as "label: request", so
// tests can check the order of requests across windows. The log is held by reference and must
// outlive the window.
class FakeWindow : public ShellWindow {
 public:
  explicit FakeWindow(std::vector<std::string>& log, std::string label)
      : log_(log), label_(std::move(label)) {}

  // visibility_fails overrides visible, so the query fails whatever the window's state.
  std::optional<bool> is_visible() override {
    if (visibility_fails) return std::nullopt;
    return visible;
  }
  // show and hide update visible, so a later is_visible sees the new state as it would on a real
  // window.
  void show() override {
    visible = true;
    record("show");
  }
  void hide() override {
    visible = false;
    record("hide");
  }
  void center() override { record("center"); }
  void focus() override { record("focus"); }
  // position and size keep the last value set, and the log records it, for example "goal: size
  // 300x200".
  void set_position(Position p) override {
    position = p;
    record("position " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void set_size(Size s) override {
    size = s;
    record("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  void set_ignore_mouse(bool ignore) override {
    ignores_mouse = ignore;
    record(ignore ? "ignore-mouse" : "accept-mouse");
  }

  bool visible = false;
  bool visibility_fails = false;
  bool ignores_mouse = false;
  Position position;
  Size size;

 private:
  void record(const std::string& what) { log_.push_back(label_ + ": " + what); }
  std::vector<std::string>& log_;
  std::string label_;
};

struct EmittedEvent {
  std::string target;  // a window label, or "*" for every window
  std::string name;
  std::string payload;
  // Defaulted equality lets tests compare whole events at once.
  bool operator==(const EmittedEvent&) const = default;
};

class FakeShell : public Shell {
 public:
  // Both windows named by the shell's constants exist from the start; tests remove one to reach
  // the missing-window path.
  FakeShell() {
    add_window(std::string(kOverlayWindow));
    add_window(std::string(kGoalWindow));
  }

  // A label that already exists gets a fresh window and the old one is destroyed, so references to
  // it from fake_window dangle.
  FakeWindow& add_window(const std::string& label) {
    auto& slot = windows_[label];
    slot = std::make_unique<FakeWindow>(requests, label);
    return *slot;
  }
  void remove_window(const std::string& label) { windows_.erase(label); }
  // at throws std::out_of_range for an absent label, whereas window answers nullptr.
  FakeWindow& fake_window(const std::string& label) { return *windows_.at(label); }

  ShellWindow* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Broadcasts go into the same vector as targeted events, with target "*", so the order between
  // the two is kept.
  void emit_all(std::string_view name, std::string_view payload) override {
    events.push_back({"*", std::string(name), std::string(payload)});
  }
  void emit_to(std::string_view label, std::string_view name, std::string_view payload) override {
    events.push_back({std::string(label), std::string(name), std::string(payload)});
  }
  // Counts each call and answers configuration_dir, which stays empty unless a test sets it.
  std::optional<std::filesystem::path> config_dir() override {
    ++config_dir_calls;
    return configuration_dir;
  }
  // Records the status instead of exiting, so the test process keeps running.
  void request_exit(int status) override { exit_status = status; }

  std::vector<std::string> requests;  // "label: request", in order
  std::vector<EmittedEvent> events;
  std::optional<std::filesystem::path> configuration_dir;
  std::optional<int> exit_status;
  int config_dir_calls = 0;  // how often someone looked for the allow-list

 private:
  // unique_ptr keeps each window at a fixed address while the map changes.
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

// Answers whatever the test put into its fields, and counts the calls that touch another
// application, so tests can check that nothing was read.
class FakeSensing : public Sensing {
 public:
  // An unset foreground answers kUnknownProcess.
  std::string foreground_process_name() override {
    ++foreground_calls;
    return foreground.value_or(kUnknownProcess);
  }
  // Answers only for pids the test put into processes.
  std::optional<std::string> process_name_for_pid(std::uint32_t pid) override {
    auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<CaretInfo> locate_caret() override {
    ++caret_calls;
    return caret;
  }
  std::optional<ElementInfo> focused_element_info() override {
    ++focus_calls;
    return focused;
  }
  // Records every point asked, so tests can check where the lookup happened.
  std::optional<ElementInfo> element_info_at(std::int32_t x, std::int32_t y) override {
    points_asked.push_back({x, y});
    return element_at_point;
  }
  std::optional<Position> cursor_position() override { return cursor; }
  std::optional<ScreenRect> foreground_window_rect() override { return window_rect; }
  // Fails when capture_works is false; otherwise returns an image the size of the area, 4 bytes a
  // pixel all set to 0x80. A rect from -100,10 to 200,60 gives 300 by 50, so 60000 bytes.
  std::optional<BgrxImage> capture_screen_area(const ScreenRect& area) override {
    ++capture_calls;
    if (!capture_works) return std::nullopt;
    BgrxImage image;
    image.size = {static_cast<std::uint32_t>(area.right - area.left),
                  static_cast<std::uint32_t>(area.bottom - area.top)};
    image.pixels.assign(std::size_t{image.size.width} * image.size.height * 4, 0x80);
    return image;
  }

  std::optional<std::string> foreground;  // nothing: "unknown"
  std::map<std::uint32_t, std::string> processes;
  std::optional<CaretInfo> caret;
  std::optional<ElementInfo> focused;
  std::optional<ElementInfo> element_at_point;
  std::optional<Position> cursor;
  std::optional<ScreenRect> window_rect;
  bool capture_works = true;

  // Counters for calls that touch another application; tests expect zero to show nothing was read.
  int foreground_calls = 0;
  int caret_calls = 0;
  int focus_calls = 0;
  int capture_calls = 0;
  std::vector<Position> points_asked;
};

}  // namespace nudo::testing
