// The tray icon and its two-item menu.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "nudo/error.h"

class QMenu;
class QSystemTrayIcon;

namespace nudo::shell {

inline constexpr const char* kAskItemText = "Ask Nudo...  (Alt+Shift+G)";
inline constexpr const char* kQuitItemText = "Quit Nudo";
inline constexpr const char* kTrayTooltip =
    "Nudo - Alt+Shift+G to ask; overlay is off by default (see allow-list)";

class Tray final : public QObject {
  Q_OBJECT
 public:
  Tray(std::function<void()> on_ask, std::function<void()> on_quit);
  ~Tray() override;

  // Shows the icon; fails when the desktop has no tray to show it in.
  Status show();

  QMenu& menu() { return *menu_; }
  QSystemTrayIcon& icon() { return *icon_; }

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace nudo::shell
