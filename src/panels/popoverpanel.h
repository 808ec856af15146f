#pragma once

#include <QStringList>

#include "engine/ports/panelservices.h"

namespace flicklet {

// The status-item popover as the panels' bridge drives it: the list of
// destinations hanging below the status item's drop view. The row
// callbacks take destination ids as the overlay's do: indices into the
// entries last given to updateServices, or the two browser pseudo-ids.
class PopoverPanel {
 public:
  using IdCallback = DesktopDestinationsOverlay::IdCallback;
  using DropCallback = DesktopDestinationsOverlay::DropCallback;

  struct RowCallbacks {
    IdCallback onSelectDestination;
    DropCallback onDropDestination;
    IdCallback onGetClipboard;
    IdCallback onSendClipboard;
    IdCallback onSendMessage;
    IdCallback onRemoveDestination;
    IdCallback onSelectBrowserDestination;
  };

  PopoverPanel() = default;
  virtual ~PopoverPanel() = default;
  PopoverPanel(const PopoverPanel&) = delete;
  PopoverPanel& operator=(const PopoverPanel&) = delete;

  // Shown while a panel exists, also while it fades out.
  virtual bool isVisible() const = 0;
  virtual void updateServices(const QStringList& destinationEntries) = 0;
  // The entries the rows were last built from (a row's id indexes them).
  virtual QStringList serviceStrings() const = 0;
  // Replaces every row callback. Each may be left empty (its gesture then
  // does nothing more than close or keep the popover).
  virtual void setRowCallbacks(RowCallbacks callbacks) = 0;
  // Shown below the status item's drop view.
  virtual void showBelowStatusItem() = 0;
  // dismiss when visible, else showBelowStatusItem.
  virtual void toggle() = 0;
  virtual void dismiss() = 0;
};

}  // namespace flicklet
