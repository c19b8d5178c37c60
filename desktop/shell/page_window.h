// A top-level window showing one embedded page, with the app's navigation rules.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <functional>
#include <string>

namespace nudo::shell {

// Stays on the app's origin: navigation elsewhere and new windows are refused, and the page's
// console is not echoed (the program writes no log).
class AppPage final : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}
};

class PageWindow final : public QWebEngineView {
  Q_OBJECT
 public:
  PageWindow(std::string label, QWebEnginePage* page);

  const std::string& label() const { return label_; }
  // Readable from any thread; follows show and hide on the UI thread.
  bool visible_now() const { return visible_.load(); }
  // When set, a close request runs this instead of closing the window.
  void set_close_rule(std::function<void()> rule) { close_rule_ = std::move(rule); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string label_;
  std::atomic<bool> visible_{false};
  std::function<void()> close_rule_;
};

}  // namespace nudo::shell
