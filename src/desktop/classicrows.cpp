/*
 * Translates destination entries, comma-separated texts of host, user name and state, into what a
 * table row shows and into the host to contact. rowForEntry picks a tag and a label, displayValue
 * joins them with a bar, splitDisplayValue takes them apart again and styleForTag finds the colour
 * and image. The tag texts link these steps, so a tag changed in rowForEntry must change in the
 * style table too. Nothing is kept between calls.
 */
#include "desktop/classicrows.h"

#include <QStringList>

namespace flicklet {
namespace {

QColor calibrated(double r, double g, double b, double a) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Trailing slashes are dropped first, so "/srv/in/" gives "in". A lone "/" gives an empty text.
QString lastPathComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
    trimmed.chop(1);
  }
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

}  // namespace

const QString ClassicRows::kPlaceholderEntry =
    QStringLiteral("no local destinations,no local destinations,0");

QString ClassicRow::displayValue() const {
  return tag.isEmpty() ? label : tag + QLatin1Char('|') + label;
}

// A missing field reads as empty, so callers need no length check. There is no quoting, so a comma
// inside a user name would shift the fields after it.
QString ClassicRows::field(const QString& entry, int n) {
  const QStringList fields = entry.split(QLatin1Char(','));
  return n >= 0 && n < fields.size() ? fields.at(n) : QString();
}

bool ClassicRows::isPlaceholder(const QString& entry) {
  return field(entry, 0) == QLatin1String("no local destinations");
}

// Cuts at the last dot only: "studio.local" becomes "studio". Text without a dot, a name that
// starts with its only dot, and a dot in an earlier folder, as in "a.b/c", are left alone.
QString ClassicRows::deletingPathExtension(const QString& text) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  if (dot <= slash + 1) {
    return text;
  }
  return text.left(dot);
}

ClassicRow ClassicRows::rowForEntry(const QString& entry, bool useMachineNameNotUserName) {
  const QString field0 = field(entry, 0);
  const QString userName = field(entry, 1);
  const QString state = field(entry, 2);
  QString userHost = field0;
  if (userHost.contains(QLatin1String(".local")) || userHost.contains(QLatin1String(".home"))) {
    userHost = deletingPathExtension(userHost);
  }

  // The first match wins, so the order matters: a phone with state 1 is tagged "iPhone", not busy.
  // With no match the tag stays empty.
  QString tag;
  if (userName.contains(QLatin1String("(iPhone)")) || userName.contains(QLatin1String("(iOS)")) ||
      userName.contains(QLatin1String("(iPad)"))) {
    tag = QStringLiteral("iPhone");
  } else if (userHost.contains(QLatin1String(" (iCloud)"))) {
    tag = QStringLiteral("iCloud");
    userHost = userHost.left(userHost.indexOf(QLatin1String(" (iCloud)")));
  } else if (state == QLatin1String("3")) {
    tag = QStringLiteral("isRemoteDestination");
  } else if (field0.contains(QLatin1String("extension_placeholder"))) {
    // Tested on field0 because the cut above may already have taken this suffix off userHost.
    tag = QStringLiteral("isLocalDestination");
  } else if (state == QLatin1String("1")) {
    tag = QStringLiteral("setCellToBusy");
  } else if (state == QLatin1String("0")) {
    tag = QStringLiteral("setCellToNotBusy");
  }

  // A remote entry is host|user|password|path: only host and path are shown.
  const bool remote = userHost.contains(QLatin1Char('|'));
  QString machineName;
  // "box|user|x|/srv/in" becomes "box...in". With fewer than four parts the path is empty and the
  // name ends in the dots.
  if (remote) {
    const QStringList parts = userHost.split(QLatin1Char('|'));
    machineName = parts.at(0) + QStringLiteral("...") +
                  lastPathComponent(parts.size() > 3 ? parts.at(3) : QString());
  } else if (userHost.contains(QLatin1String(".local")) ||
             userHost.contains(QLatin1String(".extension_placeholder"))) {
    // A second cut is needed for "studio.local.extension_placeholder": the first leaves
    // "studio.local", this one "studio".
    machineName = deletingPathExtension(userHost);
  } else {
    machineName = userHost;
  }

  // With machine names on, an ordinary row reads "studio: user". Remote, iCloud and placeholder
  // rows leave the user name out.
  QString label;
  if (!useMachineNameNotUserName) {
    label = userName;
  } else if (remote || userHost.contains(QLatin1String("no local destinations")) ||
             tag == QLatin1String("iCloud")) {
    label = machineName;
  } else {
    label = machineName + QStringLiteral(": ") + userName;
  }
  return ClassicRow{tag, label};
}

// "iCloud|studio" splits into "iCloud" and "studio". Without a bar the tag is "unknown", for which
// styleForTag has no style. Text after a second bar is dropped.
std::pair<QString, QString> ClassicRows::splitDisplayValue(const QString& value) {
  const qsizetype bar = value.indexOf(QLatin1Char('|'));
  if (bar < 0) {
    return {QStringLiteral("unknown"), value};
  }
  const qsizetype next = value.indexOf(QLatin1Char('|'), bar + 1);
  return {value.left(bar), next < 0 ? value.mid(bar + 1) : value.mid(bar + 1, next - bar - 1)};
}

std::optional<ClassicRowStyle> ClassicRows::styleForTag(const QString& tag) {
  struct Entry {
    const char* tag;
    double r, g, b, a;
    const char* image;
    bool italic;
  };
  static constexpr Entry kTable[] = {
      {"iPhone", 0.6, 0.3, 0.6, 1.0, "iphone_onstate", false},
      {"iCloud", 0.1, 0.3, 0.6, 0.85, "iCloud", false},
      {"isRemoteDestination", 0.1, 0.3, 0.6, 1.0, "flicklet_remotedestination", true},
      {"isLocalDestination", 0.1, 0.1, 0.1, 1.0, "flicklet_localdestination", false},
      {"setCellToBusy", 1.0, 0.1, 0.1, 1.0, "flicklet_offstate", false},
      {"setCellToNotBusy", 0.1, 0.1, 0.1, 1.0, "flicklet_onstate", false},
  };
  // Tags must match exactly, case included. An empty or unlisted tag gives no style, so callers
  // must handle that.
  for (const Entry& e : kTable) {
    if (tag == QLatin1String(e.tag)) {
      const QString image = QLatin1String(e.image);
      return ClassicRowStyle{calibrated(e.r, e.g, e.b, e.a), image, image + QStringLiteral(".png"),
                             e.italic};
    }
  }
  return std::nullopt;
}

std::optional<QString> ClassicRows::hostForEntry(const QString& entry) {
  if (isPlaceholder(entry) || field(entry, 2) == QLatin1String("3")) {
    return std::nullopt;
  }
  // Unlike the label, the host keeps its ".local": "studio.local.extension_placeholder" gives
  // "studio.local".
  QString host = field(entry, 0);
  const qsizetype marker = host.indexOf(QLatin1String(".extension_placeholder"));
  if (marker >= 0) {
    host = host.left(marker);
  }
  // An entry with an empty first field, or one that starts with the marker, has no host left to
  // contact.
  if (host.isEmpty()) {
    return std::nullopt;
  }
  return host;
}

}  // namespace flicklet
