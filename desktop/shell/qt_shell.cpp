/*
 * Carries the core's window and event requests onto the Qt UI thread through UiQueue, which runs
 * work inline when already on that thread and otherwise queues it to its receiver object, dropping
 * it once closed. QtWindow turns each ShellWindow call into such a posted lambda over its
 * PageWindow, converting physical pixels to logical ones by the screen's device pixel ratio.
 * QtShell keeps one QtWindow and one Bridge per label and fans events out to the bridges.
 */
#include "qt_shell.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "bridge.h"
#include "page_window.h"

namespace nudo::shell {

void UiQueue::post(std::function<void()> work) {
  // On the UI thread the work runs before post returns, so its effect is already visible to the
  // caller.
  if (QThread::currentThread() == receiver_->thread()) {
    if (is_open()) work();
    return;
  }
  std::lock_guard lock(mutex_);
  // The open check and the enqueue share the lock, so nothing is queued after close() returns;
  // queued work checks again when it finally runs.
  if (!open_) return;
  QMetaObject::invokeMethod(
      receiver_,
      [this, work = std::move(work)] {
        if (is_open()) work();
      },
      Qt::QueuedConnection);
}

void UiQueue::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

bool UiQueue::is_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

namespace {

qreal pixel_ratio(const QWidget& window) {
  const QScreen* screen = window.screen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

QScreen* screen_for_centring() {
  if (QScreen* under_pointer = QGuiApplication::screenAt(QCursor::pos())) return under_pointer;
  return QGuiApplication::primaryScreen();
}

}  // namespace

QtWindow::QtWindow(PageWindow& window, UiQueue& ui)
    : window_(window), visible_(window.visibility()), ui_(ui) {}

// Reads the shared atomic instead of the widget, so any thread can ask without posting.
std::optional<bool> QtWindow::is_visible() { return visible_->load(); }

void QtWindow::show() {
  ui_.post([&w = window_] { w.show(); });
}

void QtWindow::hide() {
  ui_.post([&w = window_] { w.hide(); });
}

void QtWindow::center() {
  ui_.post([&w = window_] {
    QScreen* screen = screen_for_centring();
    if (!screen) return;
    // The frame includes the window decorations; it is centred on the screen area free of panels,
    // preferring the screen under the pointer.
    QRect frame = w.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w.move(frame.topLeft());
  });
}

void QtWindow::focus() {
  ui_.post([&w = window_] {
    w.raise();
    w.activateWindow();
  });
}

void QtWindow::set_position(Position physical) {
  ui_.post([&w = window_, physical] {
    const qreal ratio = pixel_ratio(w);
    // Example: physical x 300 on a screen with ratio 1.5 moves the window to logical x 200.
    w.move(qRound(physical.x / ratio), qRound(physical.y / ratio));
  });
}

void QtWindow::set_size(Size physical) {
  ui_.post([&w = window_, physical] {
    const qreal ratio = pixel_ratio(w);
    // qMax keeps each side at least 1 logical pixel, so a physical size of 0 never reaches resize
    // as zero.
    w.resize(qMax(1, qRound(physical.width / ratio)), qMax(1, qRound(physical.height / ratio)));
  });
}

void QtWindow::set_ignore_mouse(bool ignore) {
  ui_.post([&w = window_, ignore] {
    // Returns early when both the attribute and the flag already match, which skips the hide and
    // re-show that changing the flag causes.
    if (w.testAttribute(Qt::WA_TransparentForMouseEvents) == ignore &&
        w.windowFlags().testFlag(Qt::WindowTransparentForInput) == ignore) {
      return;
    }
    const bool was_visible = w.isVisible();
    w.setAttribute(Qt::WA_TransparentForMouseEvents, ignore);
    w.setWindowFlag(Qt::WindowTransparentForInput, ignore);  // hides the window
    // Only a window that was visible is shown again, so a hidden overlay stays hidden.
    if (was_visible) w.show();
  });
}

QtShell::QtShell(QObject* ui_object, std::filesystem::path config_dir)
    : ui_(ui_object), config_dir_(std::move(config_dir)) {}

void QtShell::add_window(PageWindow& window, Bridge& bridge) {
  // A label added twice replaces the earlier entry and destroys its QtWindow.
  windows_[window.label()] = Entry{std::make_unique<QtWindow>(window, ui_), &bridge};
}

ShellWindow* QtShell::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window.get();
}

void QtShell::emit_all(std::string_view event, std::string_view payload_json) {
  // The views are copied into QStrings now, because the queued lambda may run after the caller's
  // buffers are gone.
  ui_.post([this, name = QString::fromUtf8(event.data(), qsizetype(event.size())),
            payload = QString::fromUtf8(payload_json.data(), qsizetype(payload_json.size()))] {
    for (auto& [label, entry] : windows_) entry.bridge->raise_event(name, payload);
  });
}

void QtShell::emit_to(std::string_view label, std::string_view event,
                      std::string_view payload_json) {
  const auto it = windows_.find(label);
  // An unknown label is dropped before anything is posted.
  if (it == windows_.end()) return;
  ui_.post([bridge = it->second.bridge,
            name = QString::fromUtf8(event.data(), qsizetype(event.size())),
            payload = QString::fromUtf8(payload_json.data(), qsizetype(payload_json.size()))] {
    bridge->raise_event(name, payload);
  });
}

void QtShell::request_exit(int status) {
  // Always through the event loop, so a handler that asks for exit returns first.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
      Qt::QueuedConnection);
}

}  // namespace nudo::shell
