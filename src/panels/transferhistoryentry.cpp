/*
 * Turns a transfer's status text into a status, a status into its symbol, colour and label, and a
 * time into an age. Failure is the fallback throughout: unknown text becomes failed, and the value
 * after each switch is the failed one.
 */
#include "panels/transferhistoryentry.h"

namespace flicklet {

TransferHistoryEntry::TransferStatus TransferHistoryEntry::statusFromText(const QString& text) {
  // The match is exact and case-sensitive, so the label "Sent" from statusText() does not convert
  // back.
  if (text == QLatin1String("sent")) {
    return TransferStatus::sent;
  }
  if (text == QLatin1String("received")) {
    return TransferStatus::received;
  }
  return TransferStatus::failed;
}

QString TransferHistoryEntry::statusSymbol(TransferStatus status) {
  // Without a default label the compiler can warn when a new status is not handled.
  switch (status) {
    case TransferStatus::sent:
      return QStringLiteral("arrow.up.circle.fill");
    case TransferStatus::received:
      return QStringLiteral("arrow.down.circle.fill");
    case TransferStatus::failed:
      break;
  }
  return QStringLiteral("xmark.circle.fill");
}

QColor TransferHistoryEntry::statusTint(TransferStatus status) {
  switch (status) {
    case TransferStatus::sent:
      return QColor::fromRgbF(0.4f, 0.6f, 1.0f);
    case TransferStatus::received:
      return QColor::fromRgbF(0.3f, 0.85f, 0.5f);
    case TransferStatus::failed:
      break;
  }
  return QColor::fromRgbF(1.0f, 0.3f, 0.25f);
}

QString TransferHistoryEntry::statusText(TransferStatus status) {
  switch (status) {
    case TransferStatus::sent:
      return QStringLiteral("Sent");
    case TransferStatus::received:
      return QStringLiteral("Received");
    case TransferStatus::failed:
      break;
  }
  return QStringLiteral("Failed");
}

QString TransferHistoryEntry::timeAgoText(const QDateTime& now) const {
  // An invalid time gives 0 and so "just now". 3599 seconds give "59m ago", 3600 "1h ago" and
  // 90000 "25h ago", as there is no unit above hours.
  const qint64 seconds = time.secsTo(now);
  if (seconds < 60) {
    return QStringLiteral("just now");
  }
  if (seconds < 3600) {
    return QStringLiteral("%1m ago").arg(seconds / 60);
  }
  return QStringLiteral("%1h ago").arg(seconds / 3600);
}

}  // namespace flicklet
