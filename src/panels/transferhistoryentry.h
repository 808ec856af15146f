#pragma once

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
};

}  // namespace flicklet
