// The core's shell handle on Qt: windows by label, events to pages, the configuration folder and
// exit. Callable from any thread: work is run on the UI thread, at once when the caller is on it,
// else queued (and never waited for).
#pragma once

#include <QObject>

#include <atomic>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "nudo/shell.h"

namespace nudo::shell {

class Bridge;
class PageWindow;

// Runs work on the UI thread until closed; afterwards work is dropped.
class UiQueue {
 public:
  explicit UiQueue(QObject* ui_object) : receiver_(ui_object) {}
  void post(std::function<void()> work);
  void close();

 private:
  bool is_open();
  QObject* receiver_;
  std::mutex mutex_;
  bool open_ = true;
};

class QtWindow final : public ShellWindow {
 public:
  QtWindow(PageWindow& window, UiQueue& ui);

  std::optional<bool> is_visible() override;
  void show() override;
  void hide() override;
  void center() override;
  void focus() override;
  void set_position(Position physical) override;
  void set_size(Size physical) override;
  void set_ignore_mouse(bool ignore) override;

 private:
  PageWindow& window_;  // used on the UI thread while the queue is open
  std::shared_ptr<const std::atomic<bool>> visible_;
  UiQueue& ui_;
};

class QtShell final : public Shell {
 public:
  QtShell(QObject* ui_object, std::filesystem::path config_dir);

  // Both must outlive the shell's open state; the shell does not own them.
  void add_window(PageWindow& window, Bridge& bridge);
  // From here on every request is dropped; call on the UI thread before windows go away.
  void close() { ui_.close(); }

  ShellWindow* window(std::string_view label) override;
  void emit_all(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override;
  std::optional<std::filesystem::path> config_dir() override { return config_dir_; }
  void request_exit(int status) override;

 private:
  struct Entry {
    std::unique_ptr<QtWindow> window;
    Bridge* bridge;
  };
  UiQueue ui_;
  std::filesystem::path config_dir_;
  // Filled before the tracker starts and never changed after: read without a lock.
  std::map<std::string, Entry, std::less<>> windows_;
};

}  // namespace nudo::shell
