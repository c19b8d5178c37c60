// The embedded pages, served under nudo://localhost from the executable's resources.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace nudo::shell {

inline constexpr const char* kScheme = "nudo";
inline constexpr const char* kHost = "localhost";

// Registers the scheme with the web engine; must run before the application object exists.
void register_page_scheme();

// nudo://localhost/<file>
QUrl page_url(const QString& file);

// True for addresses of the app's own origin: the only ones its windows may show.
bool is_app_url(const QUrl& url);

// The resource that answers a request path: the path, the path + ".html", the path +
// "/index.html", else index.html.
QString page_resource_for(const QString& path);

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace nudo::shell
