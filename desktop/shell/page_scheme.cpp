/*
 * Serves the embedded pages to the web engine. A request on the app's origin is mapped to a
 * resource under :/pages by trying the path, then the path with .html, then with /index.html,
 * falling back to index.html. The file is read whole and sent with a type chosen by its extension.
 * Requests for any other scheme or host fail as invalid.
 */
#include "page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace nudo::shell {

namespace {

constexpr const char* kPagesRoot = ":/pages";

bool is_embedded(const QString& path) {
  // Resource paths are plain names under one folder: nothing that climbs or nests.
  if (!path.startsWith('/') || path.indexOf('/', 1) != -1 || path.contains("..")) return false;
  return QFileInfo(kPagesRoot + path).isFile();
}

QByteArray mime_type_of(const QString& resource) {
  // Only the suffix decides; any other extension goes out as generic bytes.
  if (resource.endsWith(".html")) return "text/html";
  if (resource.endsWith(".js")) return "text/javascript";
  if (resource.endsWith(".css")) return "text/css";
  if (resource.endsWith(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url(const QString& file) {
  return QUrl(QStringLiteral("%1://%2/%3").arg(kScheme, kHost, file));
}

bool is_app_url(const QUrl& url) { return url.scheme() == kScheme && url.host() == kHost; }

QString page_resource_for(const QString& path) {
  // For a request path of /goal the first candidate naming a file under :/pages wins, for example
  // /goal.html giving :/pages/goal.html.
  for (const QString& candidate : {path, path + ".html", path + "/index.html"}) {
    if (is_embedded(candidate)) return kPagesRoot + candidate;
  }
  return QString(kPagesRoot) + "/index.html";
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!is_app_url(job->requestUrl())) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  // A resource chosen here can still fail to open, and that request then fails as not found.
  const QString resource = page_resource_for(job->requestUrl().path());
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The buffer is parented to the job, so it is freed with it; the whole file is copied in before
  // the reply.
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  job->reply(mime_type_of(resource), body);
}

}  // namespace nudo::shell
