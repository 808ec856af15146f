/*
 * Holds the rows and drop target for the panel models and signals each assignment; subclasses
 * build rows with parseAll() and hand them to setDestinations().
 */
#include "panels/destinationlistmodel.h"

#include "platform/settings.h"
#include "platform/settingskeys.h"

namespace flicklet {

DestinationListModel::DestinationListModel(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings) {}

DestinationListModel::~DestinationListModel() = default;

std::optional<Destination> DestinationListModel::destinationWithId(qint64 id) const {
  // Returns a copy, which stays valid when the rows are rebuilt.
  for (const Destination& row : m_destinations) {
    if (row.id == id) {
      return row;
    }
  }
  return std::nullopt;
}

void DestinationListModel::setDropTargetId(std::optional<qint64> id) {
  // Signals even when the id is unchanged, and doesn't check that it is listed.
  m_dropTargetId = id;
  emit dropTargetIdChanged();
}

QList<Destination> DestinationListModel::parseAll(const QStringList& strings) {
  QList<Destination> rows;
  // Leaves room for one row added after the entries.
  rows.reserve(strings.size() + 1);
  for (qsizetype i = 0; i < strings.size(); ++i) {
    rows.append(Destination::parseServiceString(strings.at(i), i));
  }
  return rows;
}

bool DestinationListModel::showRemoteTransferDestination() const {
  return m_settings.value(settingkeys::showRemoteTransferDestination);
}

void DestinationListModel::setDestinations(QList<Destination> rows) {
  // Assigned before the signal, so listeners read the new rows.
  m_destinations = std::move(rows);
  emit destinationsChanged();
}

}  // namespace flicklet
