/*
 * Keeps each page on the app's origin and each window's shared visibility flag in step with show
 * and hide events. A close request either closes normally or is ignored and handed to the window's
 * close rule.
 */
#include "page_window.h"

#include <QCloseEvent>

#include "page_scheme.h"

namespace nudo::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return is_app_url(url);
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

PageWindow::PageWindow(std::string label, QWebEnginePage* page) : label_(std::move(label)) {
  // Parenting the page to the view makes the window own it.
  page->setParent(this);
  setPage(page);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void PageWindow::showEvent(QShowEvent* event) {
  *visible_ = true;
  QWebEngineView::showEvent(event);
}

void PageWindow::hideEvent(QHideEvent* event) {
  *visible_ = false;
  QWebEngineView::hideEvent(event);
}

void PageWindow::closeEvent(QCloseEvent* event) {
  if (!close_rule_) {
    QWebEngineView::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the window open; the rule decides what happens instead.
  event->ignore();
  close_rule_();
}

}  // namespace nudo::shell
