// The sensing interface on Linux: X11 for the front window, the pointer and the capture;
// /proc for executable names. Safe to call from the UI thread and the tracker thread at once.
#pragma once

#include <memory>

#include "nudo/sensing.h"
#include "x11_connection.h"

namespace nudo::atspi {
class AtspiReader;
}

namespace nudo::platform {

class LinuxSensing final : public Sensing {
 public:
  // Nothing when no X server answers.
  static std::unique_ptr<LinuxSensing> open();
  ~LinuxSensing() override;

  std::string foreground_process_name() override;
  std::optional<std::string> process_name_for_pid(std::uint32_t pid) override;
  std::optional<CaretInfo> locate_caret() override;
  std::optional<ElementInfo> focused_element_info() override;
  std::optional<ElementInfo> element_info_at(std::int32_t x, std::int32_t y) override;
  std::optional<Position> cursor_position() override;
  std::optional<ScreenRect> foreground_window_rect() override;
  std::optional<BgrxImage> capture_screen_area(const ScreenRect& area) override;

 private:
  explicit LinuxSensing(std::unique_ptr<X11Connection> x);
  std::unique_ptr<X11Connection> x_;
  std::shared_ptr<atspi::AtspiReader> accessibility_;
};

// The base name of /proc/PID/exe, or nothing when the link cannot be read.
std::optional<std::string> executable_name(std::uint32_t pid);

}  // namespace nudo::platform
