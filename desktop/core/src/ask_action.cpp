/*
 * Opens or closes the Ask window from the global shortcut. Opening gathers the front process name
 * and checks it against the allow-list. Only for an allow-listed process does it read the focused
 * element, with its text trimmed, and capture a screenshot. The screenshot is parked in AppState
 * for the page to fetch, while the goal-open event only says whether one exists.
 */
#include "nudo/ask_action.h"

#include "nudo/allowlist.h"
#include "nudo/app_state.h"
#include "nudo/records.h"
#include "nudo/sensing.h"
#include "nudo/shell.h"
#include "nudo/text.h"

namespace nudo {

namespace {

constexpr std::size_t kMaxElementTextChars = 6000;

std::optional<ElementInfo> focused_element(Sensing& sensing) {
  auto element = sensing.focused_element_info();
  if (element && element->text) {
    element->text = truncate_utf8(*element->text, kMaxElementTextChars);
  }
  return element;
}

}  // namespace

void ask_action(Shell& shell, Sensing& sensing, AppState& state) {
  ShellWindow* goal = shell.window(kGoalWindow);
  if (goal == nullptr) return;

  // A failed visibility query counts as hidden, so the press opens the window rather than doing
  // nothing.
  if (goal->is_visible().value_or(false)) {
    goal->hide();
    // Dropping the pending screenshot on close keeps a later take_screenshot from returning an
    // image of an earlier context.
    state.screenshot.clear();
    return;
  }

  GoalContext context;
  context.process_name = sensing.foreground_process_name();
  context.allowed =
      allowlist_contains(load_allowlist(allowlist_path(shell.config_dir())), context.process_name);

  std::optional<std::string> screenshot;
  if (context.allowed) {
    context.element = focused_element(sensing);
    screenshot = capture_foreground_window(sensing);
  }
  context.has_screenshot = screenshot.has_value();
  // Replacing even with nothing clears any screenshot from a previous open, so the page never sees
  // one that has_screenshot does not announce.
  state.screenshot.replace(std::move(screenshot));

  goal->center();
  goal->show();
  goal->focus();
  shell.emit_to(kGoalWindow, event::kGoalOpen, to_json(context));
}

}  // namespace nudo
