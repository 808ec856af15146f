/*
 * Turns destination entries from comma-separated text into fields and back, and answers questions
 * about them. parse keeps the original text beside its fields, and the tests work on those fields
 * when asked. The builders return plain text, which becomes an entry once it goes through parse.
 */
#include "engine/protocol/destinationentries.h"

#include "engine/protocol/stringadditions.h"

namespace flicklet {

DestinationEntry DestinationEntry::parse(const QString& text) {
  DestinationEntry entry;
  entry.m_text = text;
  entry.m_fields = text.split(QLatin1Char(','));
  return entry;
}

QString DestinationEntry::manualEntry(const QString& host, const QString& nickname) {
  // The three-value arg fills all places in one pass, so a "%1" inside a host or nickname stays as
  // typed.
  return QStringLiteral("%1%2,%3,0").arg(host, QLatin1String(kManualSuffix), nickname);
}

QString DestinationEntry::iCloudEntry() {
  return QStringLiteral("%1%2,%3,3")
      .arg(QStringLiteral("iCloud (iCloud)"), QLatin1String(kManualSuffix),
           QStringLiteral("iCloud"));
}

QString DestinationEntry::remoteEntry(const RemoteDestination& remote, const QString& nickname) {
  return QStringLiteral("%1|%2||%3,%4,3")
      .arg(remote.host, remote.user, remote.remotePath, nickname);
}

bool DestinationEntry::isManual() const {
  return containsString(host(), QStringLiteral("placeholder"));
}

bool DestinationEntry::isCloud() const {
  return namesCloud(name()) || namesCloud(host());
}

bool DestinationEntry::isMobile() const {
  return namesMobileDevice(name()) || namesMobileDevice(host());
}

RemoteDestination DestinationEntry::remote() const {
  // For "studio|ann||/srv/in" the third part is the empty password place, so the path is part 3.
  // Parts that are absent come out as empty strings.
  const QStringList parts = host().split(QLatin1Char('|'));
  return RemoteDestination{parts.value(0), parts.value(1), parts.value(2), parts.value(3)};
}

QString DestinationEntry::hostWithoutPlaceholder(const QString& host) {
  if (!containsString(host, QStringLiteral("placeholder"))) {
    return host;
  }
  const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = host.lastIndexOf(QLatin1Char('/'));
  // "studio.local.extension_placeholder" becomes "studio.local". A dot before the last slash
  // belongs to an earlier path part, so such a host stays whole.
  return dot > slash && dot > 0 ? host.left(dot) : host;
}

QString DestinationEntry::hostWithoutPort(const QString& host) {
  const qsizetype colon = host.indexOf(QLatin1Char(':'));
  return colon < 0 ? host : host.left(colon);
}

bool DestinationEntry::namesCloud(const QString& text) {
  return containsString(text, QStringLiteral("(iCloud)"));
}

bool DestinationEntry::namesMobileDevice(const QString& text) {
  for (const char* device : {"(iPhone)", "(iOS)", "(iPad)", "(iPod)"}) {
    if (containsString(text, QLatin1String(device))) {
      return true;
    }
  }
  return false;
}

}  // namespace flicklet
