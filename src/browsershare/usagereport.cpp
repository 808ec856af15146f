/*
 * Turns an endpoint and a byte count into one POST whose figures travel in the query, with an
 * empty body. Building the request is separate from sending it and touches neither settings nor
 * network.
 */
#include "browsershare/usagereport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include "platform/settings.h"

namespace flicklet {

UsageReport::UsageReport(const Settings& settings, QNetworkAccessManager& network)
    : m_settings(settings), m_network(network) {}

std::optional<QNetworkRequest> UsageReport::request(const QString& relayStatURL, qint64 bytes) {
  QUrl url(relayStatURL, QUrl::StrictMode);
  // A relative address such as "stat" can parse as valid yet has no scheme or host to send to, so
  // it is refused as well.
  if (relayStatURL.isEmpty() || !url.isValid() || url.isRelative()) {
    return std::nullopt;
  }
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("kind"), QStringLiteral("global"));
  query.addQueryItem(QStringLiteral("size"), QString::number(std::max<qint64>(bytes, 0)));
  url.setQuery(query);
  if (!url.isValid()) {
    return std::nullopt;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(kTransferTimeoutMs);
  return request;
}

void UsageReport::reportUsage(const QString& relayStatURL, qint64 bytes) {
  if (m_settings.value(settingkeys::usageAnalyticsOptOut)) {
    return;
  }
  const std::optional<QNetworkRequest> built = request(relayStatURL, bytes);
  if (!built) {
    return;
  }
  // A custom-verb POST: the plain one would add a form Content-Type to the
  // empty body (and warn about it).
  QNetworkReply* reply =
      m_network.sendCustomRequest(*built, QByteArrayLiteral("POST"), QByteArray());
  // The caller owns a reply. finished also follows errors and the timeout, so the reply is freed
  // in those cases too.
  QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

}  // namespace flicklet
