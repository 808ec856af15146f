#pragma once

#include <QColor>
#include <QString>

namespace flicklet {

// One row of a destination panel, read from one destination entry (host,
// name, state, version and, for peers, a scrambled address). Rows are
// identified by id (the entry's index in the list the model was given, or
// one of the two browser ids); equality is over every field.
struct Destination {
  static constexpr qint64 localBrowserDestinationId = -424242;
  static constexpr qint64 globalBrowserDestinationId = -424243;
  static constexpr char kPlaceholderHost[] = "no local destinations";
  static constexpr char kPlaceholderEntry[] = "no local destinations,no local destinations,0";

  qint64 id = 0;
  QString host;
  QString userName;
  QString busyState;
  QString version;
  QString displayName;
  bool isIOS = false;
  bool isRemote = false;
  bool isCloud = false;
  bool isBrowser = false;
  bool isGlobalBrowser = false;

  // Never fails: missing fields take their defaults, fields after the
  // fourth are ignored.
  static Destination parseServiceString(const QString& entry, qint64 index);
  // The encrypted remote-link row and the local browser-link row.
  static Destination globalBrowserDestination();
  static Destination localBrowserDestination();

  bool isBusy() const { return busyState == QLatin1String("1"); }
  bool isPlaceholder() const { return host == QLatin1String(kPlaceholderHost); }
  // Remote and cloud rows are no peers: nothing talks to them by host.
  bool isNoPeer() const { return busyState == QLatin1String("3"); }
  QColor statusColor() const;
  // The symbol drawn in the row's icon circle.
  QString iconName() const;

  // The title rule alone: the placeholder's text, else the host's short
  // form (a numeric address whole), then ": name" when the name differs.
  // A password left in an old remote entry's host field is never shown.
  static QString displayNameFor(const QString& host, const QString& userName,
                                const QString& busyState);

  bool operator==(const Destination&) const = default;
};

// The overlay's rows read entries by exactly the same rules.
using DesktopDestination = Destination;

}  // namespace flicklet
