#include "linux_sensing.h"

#include <unistd.h>

#include <array>
#include <string>

#include "atspi_reader.h"
#include "x11_capture.h"

namespace nudo::platform {

std::optional<std::string> executable_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  const std::string_view path(target.data(), static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

LinuxSensing::LinuxSensing(std::unique_ptr<X11Connection> x)
    : x_(std::move(x)), accessibility_(atspi::AtspiReader::shared()) {}

LinuxSensing::~LinuxSensing() = default;

std::unique_ptr<LinuxSensing> LinuxSensing::open() {
  auto x = X11Connection::open();
  if (!x) return nullptr;
  return std::unique_ptr<LinuxSensing>(new LinuxSensing(std::move(x)));
}

std::string LinuxSensing::foreground_process_name() {
  const auto window = x_->active_window();
  if (!window) return kUnknownProcess;
  const auto pid = x_->window_pid(*window);
  return (pid ? process_name_for_pid(*pid) : std::nullopt).value_or(kUnknownProcess);
}

std::optional<std::string> LinuxSensing::process_name_for_pid(std::uint32_t pid) {
  return executable_name(pid);
}

// The caret's owner is the active window's process, named like the foreground.
std::optional<CaretInfo> LinuxSensing::locate_caret() {
  const std::optional<atspi::CaretSpot> caret = accessibility_->caret();
  if (!caret) return std::nullopt;
  return CaretInfo{caret->x, caret->y, caret->height,
                   process_name_for_pid(caret->pid).value_or(kUnknownProcess)};
}

std::optional<ElementInfo> LinuxSensing::focused_element_info() {
  return accessibility_->focused_element_info();
}

std::optional<ElementInfo> LinuxSensing::element_info_at(std::int32_t x, std::int32_t y) {
  return accessibility_->element_info_at(x, y);
}

std::optional<Position> LinuxSensing::cursor_position() { return x_->pointer(); }

std::optional<ScreenRect> LinuxSensing::foreground_window_rect() {
  const auto window = x_->active_window();
  if (!window) return std::nullopt;
  const auto frame = x_->top_level_of(*window);
  return frame ? x_->outer_rect(*frame) : std::nullopt;
}

std::optional<BgrxImage> LinuxSensing::capture_screen_area(const ScreenRect& area) {
  return capture_root_area(*x_, area);
}

}  // namespace nudo::platform
