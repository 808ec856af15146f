/*
 * Turns service strings into destination rows and hands the finished list to the base model in one
 * call.
 */
#include "panels/desktopdestinationsmodel.h"

namespace flicklet {

DesktopDestinationsModel::DesktopDestinationsModel(Settings& settings, QObject* parent)
    : DestinationListModel(settings, parent) {}

DesktopDestinationsModel::~DesktopDestinationsModel() = default;

void DesktopDestinationsModel::updateDestinations(const QStringList& strings) {
  QList<Destination> rows = parseAll(strings);
  if (rows.isEmpty()) {
    rows.append(Destination::parseServiceString(QLatin1String(Destination::kPlaceholderEntry), 0));
  }
  // Added after the empty check, so with no parsed rows the placeholder still appears, followed by
  // this row.
  if (showRemoteTransferDestination()) {
    rows.append(Destination::globalBrowserDestination());
  }
  setDestinations(std::move(rows));
}

}  // namespace flicklet
