// Seeing inside other applications through AT-SPI. libatspi is not thread-safe, so one owner
// thread does every AT-SPI call; the UI thread and the tracker thread post requests to it and wait
// for the answer at most kAnswerBound. One reader per process: share it through shared().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "nudo/records.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace nudo::atspi {

class WindowProcesses;

// The caret of the focused text in the application in front, screen pixels.
struct CaretSpot {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t height = 16;  // never below 16
  std::uint32_t pid = 0;     // the process that owns the active window
};

class AtspiReader {
 public:
  // A slow application may stall the owner thread; callers give up on it after this long.
  static constexpr std::chrono::milliseconds kAnswerBound{1000};
  // Requests waiting beyond this many are answered with nothing at once.
  static constexpr int kMaxPending = 8;

  // The process's reader, started on first use and stopped when its last holder lets go.
  static std::shared_ptr<AtspiReader> shared();

  AtspiReader();
  ~AtspiReader();
  AtspiReader(const AtspiReader&) = delete;
  AtspiReader& operator=(const AtspiReader&) = delete;

  // False when the accessibility bus or the X server could not be reached.
  bool ready() const { return ready_; }

  // The focused accessible of the active window's application.
  std::optional<ElementInfo> focused_element_info();
  // The deepest accessible at a screen point, in the application whose window lies there.
  std::optional<ElementInfo> element_info_at(std::int32_t x, std::int32_t y);
  std::optional<CaretSpot> caret();

 private:
  template <class T>
  std::optional<T> ask(std::function<std::optional<T>(WindowProcesses&)> job);
  void post(std::function<void()> task);
  void run_owner(std::function<void(bool)> started);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<WindowProcesses> windows_;  // touched on the owner thread only
  std::atomic<int> pending_{0};
  bool ready_ = false;
  std::thread owner_;
};

}  // namespace nudo::atspi
