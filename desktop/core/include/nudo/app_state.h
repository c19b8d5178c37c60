// State shared by the shell's handlers and the tracker thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace nudo {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Load, then store the negation (two operations); answers the stored value.
inline bool flip(std::atomic<bool>& flag) {
  const bool next = !flag.load();
  flag.store(next);
  return next;
}

// At most one screenshot (Base64 JPEG text), waiting for the Ask page to take it.
class ScreenshotState {
 public:
  void replace(std::optional<std::string> screenshot) {
    std::lock_guard lock(mutex_);
    screenshot_ = std::move(screenshot);
  }
  void clear() { replace(std::nullopt); }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(screenshot_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> screenshot_;
};

struct AppState {
  ScreenshotState screenshot;
  SharedFlag paused = std::make_shared<std::atomic<bool>>(true);
  SharedFlag point_mode = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nudo
