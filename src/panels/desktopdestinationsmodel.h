#pragma once

#include "panels/destinationlistmodel.h"

namespace flicklet {

// The overlay's rows: one per entry (the "Searching..." placeholder when
// there are none), then the encrypted remote-link row while that setting
// is on. The local browser row is never listed.
class DesktopDestinationsModel final : public DestinationListModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DesktopDestinationsModel)

 public:
  explicit DesktopDestinationsModel(Settings& settings, QObject* parent = nullptr);
  ~DesktopDestinationsModel() override;

  void updateDestinations(const QStringList& strings) override;
};

}  // namespace flicklet
