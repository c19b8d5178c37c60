#pragma once

#include <chrono>

namespace nudo {

class Shell;
class Sensing;
struct AppState;

inline constexpr std::chrono::milliseconds kTrackerPeriod{150};

// One pass of the overlay tracker (after its sleep): hide while paused, else follow the caret or
// outline the element under the pointer for allow-listed applications.
void tracker_tick(Shell& shell, Sensing& sensing, const AppState& state);

}  // namespace nudo
