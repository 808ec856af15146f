/*
 * Refuses a link whose scheme or content fails isOpenableLink, then hands the encoded link as one
 * argument to a detached program; a refusal and a failed start are both logged and give false.
 */
#include "platform/linkopener.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

#include "platform/logging.h"

namespace flicklet {

bool LinkOpener::isOpenableLink(const QUrl& url) {
  if (!url.isValid()) {
    return false;
  }
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return !url.host().isEmpty();
  }
  // A mail link has its recipient in the path and no host, so the path is what must not be empty.
  return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

XdgLinkOpener::XdgLinkOpener(QString program) : m_program(std::move(program)) {}

bool XdgLinkOpener::openLink(const QUrl& url) {
  if (!isOpenableLink(url)) {
    qCWarning(lcPlatform).noquote()
        << "Not opened, not a web or mail link:" << url.toString(QUrl::FullyEncoded);
    return false;
  }
  const QString program = QStandardPaths::findExecutable(m_program);
  // The encoded form has no spaces or line breaks and starts with the scheme.
  if (program.isEmpty() || !QProcess::startDetached(program, {url.toString(QUrl::FullyEncoded)})) {
    qCWarning(lcPlatform).noquote()
        << "Could not start" << m_program << "for" << url.toString(QUrl::FullyEncoded);
    return false;
  }
  // The program was started; whether it then opened the link is not known here.
  return true;
}

}  // namespace flicklet
