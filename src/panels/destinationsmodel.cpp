/*
 * Turns the entry strings into rows, adds the global browser row last while its setting is on, and
 * keeps a short transfer history apart from them.
 */
#include "panels/destinationsmodel.h"

#include <QDateTime>
#include <QUuid>

namespace flicklet {

DestinationsModel::DestinationsModel(Settings& settings, QObject* parent)
    : DestinationListModel(settings, parent) {}

DestinationsModel::~DestinationsModel() = default;

void DestinationsModel::updateDestinations(const QStringList& strings) {
  QList<Destination> rows = parseAll(strings);
  if (showRemoteTransferDestination()) {
    rows.append(Destination::globalBrowserDestination());
  }
  setDestinations(std::move(rows));
}

void DestinationsModel::addTransfer(const QString& fileName, const QString& fileSize,
                                    const QString& destination,
                                    TransferHistoryEntry::TransferStatus status) {
  // New entries go to the front, so cutting the tail drops the oldest. A fourth transfer signals
  // twice: listeners first see four entries, then three.
  m_transferHistory.prepend(TransferHistoryEntry{
      QUuid::createUuid(), fileName, fileSize, destination, QDateTime::currentDateTime(), status});
  emit historyChanged();
  if (m_transferHistory.size() > kHistoryLimit) {
    m_transferHistory.resize(kHistoryLimit);
    emit historyChanged();
  }
}

}  // namespace flicklet
