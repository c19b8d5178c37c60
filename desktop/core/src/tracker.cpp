#include "nudo/tracker.h"

#include <string>
#include <vector>

#include "nudo/allowlist.h"
#include "nudo/app_state.h"
#include "nudo/placement.h"
#include "nudo/records.h"
#include "nudo/sensing.h"
#include "nudo/shell.h"

namespace nudo {
namespace {

// A flag the shell never registered reads as its fallback value.
bool read_flag(const SharedFlag& flag, bool when_missing) {
  return flag ? flag->load() : when_missing;
}

// Read on every tick, so an edit to the file applies on the next one.
std::vector<std::string> current_allowlist(Shell& shell) {
  return load_allowlist(allowlist_path(shell.config_dir()));
}

void follow_caret(Shell& shell, Sensing& sensing, ShellWindow& overlay,
                  const std::vector<std::string>& allowed) {
  const std::optional<CaretInfo> caret = sensing.locate_caret();
  if (!caret || !allowlist_contains(allowed, caret->process_name)) {
    overlay.hide();
    return;
  }
  overlay.set_position(caret_overlay_position(*caret));
  overlay.show();
  shell.emit_all(event::kCaretUpdate, to_json(*caret));
}

void outline_pointed_element(Shell& shell, Sensing& sensing, ShellWindow& overlay,
                             const std::vector<std::string>& allowed) {
  const Position pointer = sensing.cursor_position().value_or(Position{0, 0});
  const std::optional<ElementInfo> element = sensing.element_info_at(pointer.x, pointer.y);
  if (!element) {
    overlay.hide();
    return;
  }
  // Consent belongs to the application in front, not to whoever owns the pointed element.
  if (!allowlist_contains(allowed, sensing.foreground_process_name())) {
    overlay.hide();
    return;
  }
  const OverlayRect rect = element_overlay_rect(*element);
  overlay.set_position(rect.position);
  overlay.set_size(rect.size);
  overlay.show();
  shell.emit_all(event::kElementUpdate, to_json(*element));
}

}  // namespace

void tracker_tick(Shell& shell, Sensing& sensing, const AppState& state) {
  const bool paused = read_flag(state.paused, true);
  ShellWindow* overlay = shell.window(kOverlayWindow);
  if (!overlay) return;
  if (paused) {
    overlay->hide();
    return;
  }
  const bool point_mode = read_flag(state.point_mode, false);
  const std::vector<std::string> allowed = current_allowlist(shell);
  if (point_mode) {
    outline_pointed_element(shell, sensing, *overlay, allowed);
  } else {
    follow_caret(shell, sensing, *overlay, allowed);
  }
}

}  // namespace nudo
