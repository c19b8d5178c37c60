/*
 * Implements the slots a page calls over its web channel. invoke hands the command name and JSON
 * arguments to the shared command table and wraps the answer as {ok, text}. hideWindow runs the
 * window's hide callback when it has one. bridge_script builds the injected script from the
 * channel client followed by the window.nudo wrapper.
 */
#include "bridge.h"

#include <QFile>

namespace nudo::shell {

namespace {

QVariantMap reply(bool ok, const QString& text) { return {{"ok", ok}, {"text", text}}; }

QString resource_text(const QString& path) {
  QFile file(path);
  // A resource that cannot be opened gives an empty string, so the script then holds only the
  // other part.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

Bridge::Bridge(const CommandTable& commands, std::function<void()> hide_own, QObject* parent)
    : QObject(parent), commands_(commands), hide_own_(std::move(hide_own)) {}

QVariantMap Bridge::invoke(const QString& command, const QString& args_json) {
  const CommandReply answer = commands_.dispatch(command.toStdString(), args_json.toStdString());
  return reply(answer.ok, QString::fromStdString(answer.text));
}

QVariantMap Bridge::hideWindow() {
  // The refusal still answers normally, with ok false, so the page sees the reason.
  if (!hide_own_) return reply(false, "hideWindow is not allowed for this window");
  hide_own_();
  // On success the text must be JSON, and null is the JSON that carries no value.
  return reply(true, "null");
}

QWebEngineScript bridge_script() {
  QWebEngineScript script;
  script.setName("nudo-bridge");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(resource_text(":/qtwebchannel/qwebchannel.js") + "\n" +
                       resource_text(":/shell/bridge.js"));
  return script;
}

}  // namespace nudo::shell
