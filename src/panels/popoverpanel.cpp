#include "panels/popoverpanel.h"

#include "platform/logging.h"

namespace flicklet {

void AbsentPopoverPanel::updateServices(const QStringList& destinationEntries) {
  m_entries = destinationEntries;
}

void AbsentPopoverPanel::showBelowStatusItem() {
  if (!std::exchange(m_logged, true)) {
    qCInfo(lcDesktop, "the destinations popover is not available in this build");
  }
}

void AbsentPopoverPanel::toggle() {
  showBelowStatusItem();
}

}  // namespace flicklet
