#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

#include "panels/destination.h"
#include "panels/destinationrowactions.h"

namespace flicklet {

class Settings;

// The part both panel models share: the rows, the row a drag is over, the
// entry strings last handed in and the row callbacks. Subclasses decide
// which rows a list of entries gives.
class DestinationListModel : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DestinationListModel)

 public:
  ~DestinationListModel() override;

  const QList<Destination>& destinations() const { return m_destinations; }
  // The row at that id, if any is listed.
  std::optional<Destination> destinationWithId(qint64 id) const;

  std::optional<qint64> dropTargetId() const { return m_dropTargetId; }
  void setDropTargetId(std::optional<qint64> id);

  const QStringList& currentServiceStrings() const { return m_currentServiceStrings; }
  void setCurrentServiceStrings(const QStringList& strings) { m_currentServiceStrings = strings; }

  DestinationRowActions& actions() { return m_actions; }
  const DestinationRowActions& actions() const { return m_actions; }

  // Rebuilds every row from the entries, in their order, in one assignment;
  // the drop target is kept.
  virtual void updateDestinations(const QStringList& strings) = 0;

 signals:
  void destinationsChanged();
  void dropTargetIdChanged();

 protected:
  explicit DestinationListModel(Settings& settings, QObject* parent = nullptr);

  // One row per entry, id = index.
  static QList<Destination> parseAll(const QStringList& strings);
  bool showRemoteTransferDestination() const;
  void setDestinations(QList<Destination> rows);

 private:
  Settings& m_settings;
  QList<Destination> m_destinations;
  std::optional<qint64> m_dropTargetId;
  QStringList m_currentServiceStrings;
  DestinationRowActions m_actions;
};

}  // namespace flicklet
