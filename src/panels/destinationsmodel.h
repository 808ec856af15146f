#pragma once

#include <QList>

#include "panels/destinationlistmodel.h"
#include "panels/transferhistoryentry.h"

namespace flicklet {

// The popover's rows: one per entry, then the encrypted remote-link row
// while that setting is on; no placeholder of its own. Also keeps the last
// three transfers, newest first.
class DestinationsModel final : public DestinationListModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DestinationsModel)

 public:
  static constexpr qsizetype kHistoryLimit = 3;

  explicit DestinationsModel(Settings& settings, QObject* parent = nullptr);
  ~DestinationsModel() override;

  void updateDestinations(const QStringList& strings) override;

  const QList<TransferHistoryEntry>& transferHistory() const { return m_transferHistory; }
  void addTransfer(const QString& fileName, const QString& fileSize, const QString& destination,
                   TransferHistoryEntry::TransferStatus status);

 signals:
  void historyChanged();

 private:
  QList<TransferHistoryEntry> m_transferHistory;
};

}  // namespace flicklet
