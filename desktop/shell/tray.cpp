/*
 * Builds a tray icon whose menu runs the caller's ask and quit callbacks. Right click opens the
 * menu as the context menu, and left click pops it up at the cursor. The constructor only wires
 * this up: the icon stays hidden until show() finds a system tray.
 */
#include "tray.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace nudo::shell {

Tray::Tray(std::function<void()> on_ask, std::function<void()> on_quit)
    : menu_(std::make_unique<QMenu>()) {
  QAction* ask = menu_->addAction(kAskItemText);
  QAction* quit = menu_->addAction(kQuitItemText);
  connect(ask, &QAction::triggered, this, [on_ask = std::move(on_ask)] { on_ask(); });
  connect(quit, &QAction::triggered, this, [on_quit = std::move(on_quit)] { on_quit(); });

  icon_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  icon_->setToolTip(kTrayTooltip);
  icon_->setContextMenu(menu_.get());  // right click
  // The same menu serves left click. Other activation reasons, such as double click, are ignored.
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [menu = menu_.get()](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());  // left click
          });
}

Tray::~Tray() = default;

Status Tray::show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return Status::failure("the desktop has no system tray for the tray icon");
  }
  icon_->show();
  return {};
}

}  // namespace nudo::shell
