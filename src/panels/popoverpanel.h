#pragma once

#include <QStringList>

#include "engine/ports/panelservices.h"
#include "panels/destinationspopover.h"

namespace flicklet {

// The status-item popover as the panels' bridge drives it: the list of
// destinations hanging below the status item's drop view. The row
// callbacks take destination ids as the overlay's do.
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

  virtual bool isVisible() const = 0;
  virtual void updateServices(const QStringList& destinationEntries) = 0;
  // The entries the rows were last built from (a row's id indexes them).
  virtual QStringList serviceStrings() const = 0;
  // Replaces every row callback.
  virtual void setRowCallbacks(RowCallbacks callbacks) = 0;
  // Shown below the status item's drop view.
  virtual void showBelowStatusItem() = 0;
  virtual void toggle() = 0;
  virtual void dismiss() = 0;
};

// The status item's popover behind the bridge's interface, shown below
// wherever the anchor says the status item is. Ids pass between the two
// unchanged; one that does not fit the bridge's int (never a real row) is
// dropped rather than wrapped onto another row.
class DestinationsPopoverPanel final : public PopoverPanel {
 public:
  DestinationsPopoverPanel(DestinationsPopover& popover, DestinationsPopover::AnchorRect anchor);

  bool isVisible() const override { return m_popover.isVisible(); }
  void updateServices(const QStringList& destinationEntries) override;
  QStringList serviceStrings() const override { return m_entries; }
  void setRowCallbacks(RowCallbacks callbacks) override;
  void showBelowStatusItem() override { m_popover.showBelow(m_anchor); }
  void toggle() override { m_popover.toggle(m_anchor); }
  void dismiss() override { m_popover.dismiss(); }

 private:
  DestinationsPopover& m_popover;
  DestinationsPopover::AnchorRect m_anchor;
  QStringList m_entries;
};

}  // namespace flicklet
