#pragma once

namespace nudo {

class Shell;
class Sensing;
struct AppState;

// Toggles the Ask window: hides it when shown; otherwise reads the front application (and, when
// it is allowed, its focused field and a screenshot), shows the window and sends it the context.
// Runs on the UI thread.
void ask_action(Shell& shell, Sensing& sensing, AppState& state);

}  // namespace nudo
