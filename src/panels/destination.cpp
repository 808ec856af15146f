/*
 * Turns one comma-separated entry into a row and derives from its raw text what the row shows:
 * title, icon and status colour. parseServiceString() keeps the host and user name as they came
 * and stores the shortened title apart, through displayNameFor(). The two browser rows are built
 * directly, without any parsing.
 */
#include "panels/destination.h"

#include <QStringList>

#include "engine/protocol/destinationentries.h"

namespace flicklet {

namespace {

bool startsWithNumeric(const QString& text) {
  return !text.isEmpty() && text.at(0).isNumber();
}

// "host|user|password|path" of entries stored before passwords moved to the
// keychain: the password place is emptied.
QString withoutPassword(const QString& host) {
  // The parts keep their places: "h|u|pw|dir" becomes "h|u||dir". With fewer than three parts, or
  // an empty third one, the text comes back unchanged.
  QStringList parts = host.split(QLatin1Char('|'));
  if (parts.size() < 3 || parts.at(2).isEmpty()) {
    return host;
  }
  parts[2].clear();
  return parts.join(QLatin1Char('|'));
}

QString withoutManualSuffix(const QString& host) {
  const QLatin1String suffix(DestinationEntry::kManualSuffix);
  return host.endsWith(suffix) ? host.chopped(suffix.size()) : host;
}

Destination browserRow(qint64 id, const QString& title, bool global) {
  Destination d;
  // Browser ids are negative, so they can't clash with entry indexes, which count from 0.
  d.id = id;
  d.host = title;
  d.busyState = QStringLiteral("0");
  d.displayName = title;
  d.isBrowser = true;
  d.isGlobalBrowser = global;
  return d;
}

}  // namespace

QString Destination::displayNameFor(const QString& host, const QString& userName,
                                    const QString& busyState) {
  if (host == QLatin1String(kPlaceholderHost)) {
    return QStringLiteral("Searching...");
  }
  QString shown = withoutManualSuffix(host);
  if (busyState == QLatin1String("3") && !host.contains(QLatin1String("iCloud"))) {
    shown = withoutPassword(shown);
  }
  QString base = shown;
  // The host is cut at its first dot, so "studio.local" with the name "Ann" gives "studio: Ann". A
  // host that begins with a number and has a dot is kept whole, as a cut would leave only the
  // first part of a numeric address.
  if (!(startsWithNumeric(shown) && shown.contains(QLatin1Char('.')))) {
    const qsizetype dot = shown.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
      base = shown.left(dot);
    }
  }
  // A manual entry whose nickname is its address shows the address once.
  if (!userName.isEmpty() && userName != host && userName != withoutManualSuffix(host)) {
    base += QStringLiteral(": ") + userName;
  }
  return base;
}

Destination Destination::parseServiceString(const QString& entry, qint64 index) {
  const QStringList fields = entry.split(QLatin1Char(','));
  Destination d;
  d.id = index;
  d.host = fields.isEmpty() ? QStringLiteral("Unknown") : fields.at(0);
  d.userName = fields.value(1);
  // Only a missing state becomes "0"; an empty one stays empty. "Mini,Ann" gives the state "0" and
  // an empty version.
  d.busyState = fields.size() > 2 ? fields.at(2) : QStringLiteral("0");
  d.version = fields.value(3);
  const QString names = (d.host + QLatin1Char(' ') + d.userName).toLower();
  d.isIOS = names.contains(QLatin1String("iphone")) || names.contains(QLatin1String("ipad")) ||
            names.contains(QLatin1String("(ios)")) || names.contains(QLatin1String("ios"));
  d.isCloud = d.host.contains(QLatin1String("iCloud"));
  // Needs isCloud from the line above: a cloud entry in state "3" is not remote.
  d.isRemote = d.busyState == QLatin1String("3") && !d.isCloud;
  d.displayName = displayNameFor(d.host, d.userName, d.busyState);
  return d;
}

Destination Destination::globalBrowserDestination() {
  return browserRow(globalBrowserDestinationId, QStringLiteral("Vavuzu Vorizu Vazo"), true);
}

Destination Destination::localBrowserDestination() {
  return browserRow(localBrowserDestinationId, QStringLiteral("Send to Browser (local)"), false);
}

// Only state "1" is busy; any other value, "3" included, gives green.
QColor Destination::statusColor() const {
  // The desktop's usual orange and green.
  return isBusy() ? QColor(255, 149, 0) : QColor(52, 199, 89);
}

QString Destination::iconName() const {
  // The first match wins, so the order matters: a remote entry with "ipad" in its name gets the
  // tablet symbol, not the globe.
  if (isBrowser) {
    return isGlobalBrowser ? QStringLiteral("globe") : QStringLiteral("safari");
  }
  if (isCloud) {
    return QStringLiteral("icloud");
  }
  if (isIOS) {
    // isIOS doesn't say which device matched, so the names are read again.
    const QString names = (host + QLatin1Char(' ') + userName).toLower();
    return names.contains(QLatin1String("ipad")) ? QStringLiteral("ipad")
                                                 : QStringLiteral("iphone");
  }
  if (isRemote) {
    return QStringLiteral("globe");
  }
  const QString lower = host.toLower();
  if (lower.contains(QLatin1String("macbook")) || lower.contains(QLatin1String("mbp")) ||
      lower.contains(QLatin1String("laptop"))) {
    return QStringLiteral("laptopcomputer");
  }
  return QStringLiteral("desktopcomputer");
}

}  // namespace flicklet
