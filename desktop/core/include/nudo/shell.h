// What the core needs of the desktop shell. The Qt shell implements it; tests use a fake.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nudo/placement.h"

namespace nudo {

inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kGoalWindow = "goal";

// A window request may be made from any thread; the shell queues it to its UI thread and the
// caller never waits. is_visible() is answered on the UI thread only.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::optional<bool> is_visible() = 0;  // nothing when the query fails
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void center() = 0;
  virtual void focus() = 0;
  virtual void set_position(Position physical) = 0;
  virtual void set_size(Size physical) = 0;
  virtual void set_ignore_mouse(bool ignore) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The window with that label, or null. The pointer stays valid while the shell runs.
  virtual ShellWindow* window(std::string_view label) = 0;

  // Events carry a JSON payload as text. Failures are ignored by the shell.
  virtual void emit_all(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;

  // The per-user configuration directory, or nothing when it cannot be determined.
  virtual std::optional<std::filesystem::path> config_dir() = 0;

  virtual void request_exit(int status) = 0;
};

namespace event {
inline constexpr std::string_view kGoalOpen = "nudo://goal-open";
inline constexpr std::string_view kCaretUpdate = "nudo://caret-update";
inline constexpr std::string_view kElementUpdate = "nudo://element-update";
inline constexpr std::string_view kPausedChanged = "nudo://paused-changed";
inline constexpr std::string_view kPointModeChanged = "nudo://point-mode-changed";
}  // namespace event

}  // namespace nudo
