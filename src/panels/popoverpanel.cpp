/*
 * Drives a DestinationsPopover, whose callbacks carry 64-bit ids, through an interface whose
 * callbacks take int. Each row callback is wrapped by widened() before it is stored in the
 * popover, and the entry list is remembered here as well as passed on.
 */
#include "panels/popoverpanel.h"

#include <limits>

namespace flicklet {

namespace {

bool fitsInt(qint64 id) {
  return id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max();
}

DestinationsPopover::IdCallback widened(PopoverPanel::IdCallback callback) {
  if (!callback) {
    // An empty callback has to stay empty: a wrapper around it would look set and then have
    // nothing to call.
    return {};
  }
  return [callback = std::move(callback)](qint64 id) {
    // An id outside int is dropped, since narrowing could make it another row's: 4294967296 would
    // become 0.
    if (fitsInt(id)) {
      callback(int(id));
    }
  };
}

DestinationsPopover::DropCallback widened(PopoverPanel::DropCallback callback) {
  if (!callback) {
    return {};
  }
  return [callback = std::move(callback)](qint64 id, const QStringList& paths) {
    if (fitsInt(id)) {
      callback(int(id), paths);
    }
  };
}

}  // namespace

DestinationsPopoverPanel::DestinationsPopoverPanel(DestinationsPopover& popover,
                                                   DestinationsPopover::AnchorRect anchor)
    : m_popover(popover), m_anchor(std::move(anchor)) {}

void DestinationsPopoverPanel::updateServices(const QStringList& destinationEntries) {
  m_entries = destinationEntries;
  m_popover.updateServices(destinationEntries);
}

void DestinationsPopoverPanel::setRowCallbacks(RowCallbacks callbacks) {
  // A reference, so the assignments change the popover directly; a field left empty clears the
  // callback set before.
  DestinationsPopover::Callbacks& c = m_popover.callbacks();
  c.onSelectDestination = widened(std::move(callbacks.onSelectDestination));
  c.onDropDestination = widened(std::move(callbacks.onDropDestination));
  c.onGetClipboard = widened(std::move(callbacks.onGetClipboard));
  c.onSendClipboard = widened(std::move(callbacks.onSendClipboard));
  c.onSendMessage = widened(std::move(callbacks.onSendMessage));
  c.onRemoveDestination = widened(std::move(callbacks.onRemoveDestination));
  c.onSelectBrowserDestination = widened(std::move(callbacks.onSelectBrowserDestination));
}

}  // namespace flicklet
