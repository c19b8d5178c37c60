// The page side of the command bridge and the event bus: one Bridge object per window, published
// to its page over a QWebChannel and wrapped there as window.nudo.
#pragma once

#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <QWebEngineScript>

#include <functional>

#include "nudo/commands.h"

namespace nudo::shell {

class Bridge final : public QObject {
  Q_OBJECT
 public:
  // hide_own is empty for a window whose page may not hide it.
  Bridge(const CommandTable& commands, std::function<void()> hide_own, QObject* parent);

  // Only events the page listens to cross into it: the tracker sends several a second, and each
  // crossing costs both processes work.
  void raise_event(const QString& name, const QString& payload_json) {
    if (listened_.contains(name)) emit eventRaised(name, payload_json);
  }

 public slots:
  // Each answers {ok, text}: JSON text on success, the error string otherwise.
  QVariantMap invoke(const QString& command, const QString& args_json);
  QVariantMap hideWindow();
  // The page's first listener for an event, and its last one gone.
  void listen(const QString& event) { listened_.insert(event); }
  void unlisten(const QString& event) { listened_.remove(event); }

 signals:
  void eventRaised(const QString& name, const QString& payload);

 private:
  const CommandTable& commands_;
  std::function<void()> hide_own_;
  QSet<QString> listened_;
};

inline constexpr const char* kBridgeObjectName = "nudoBridge";

// Qt's channel client and the window.nudo wrapper, run before any page script.
QWebEngineScript bridge_script();

}  // namespace nudo::shell
