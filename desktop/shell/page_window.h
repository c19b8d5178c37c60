// A top-level window showing one embedded page, with the app's navigation rules.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <functional>
#include <memory>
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
  // Readable from any thread, also after the window is gone; follows show and hide.
  std::shared_ptr<const std::atomic<bool>> visibility() const { return visible_; }
  // When set, a close request runs this instead of closing the window.
  void set_close_rule(std::function<void()> rule) { close_rule_ = std::move(rule); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string label_;
  std::shared_ptr<std::atomic<bool>> visible_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> close_rule_;
};

}  // namespace nudo::shell
