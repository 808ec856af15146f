#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QUuid>

namespace flicklet {

// One recent transfer the popover's model keeps (at most three, newest first).
struct TransferHistoryEntry {
  enum class TransferStatus { sent, received, failed };

  QUuid id;
  QString fileName;
  QString fileSize;
  QString destination;
  QDateTime time;
  TransferStatus status = TransferStatus::failed;

  bool operator==(const TransferHistoryEntry&) const = default;

  // "sent" and "received" name their status; any other text is a failure.
  static TransferStatus statusFromText(const QString& text);
  // The symbol (a SymbolIcon name), its tint and a label per status.
  static QString statusSymbol(TransferStatus status);
  static QColor statusTint(TransferStatus status);
  static QString statusText(TransferStatus status);
  // The entry's age at now: "just now" under a minute (also for a time
  // ahead of now), then whole minutes "Nm ago", then whole hours "Nh ago".
  QString timeAgoText(const QDateTime& now) const;
};

}  // namespace flicklet
