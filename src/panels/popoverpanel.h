#pragma once

#include <QStringList>

#include "engine/ports/panelservices.h"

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

// Stands in while the program has no popover: never visible; the first
// show or toggle is logged.
class AbsentPopoverPanel final : public PopoverPanel {
 public:
  bool isVisible() const override { return false; }
  void updateServices(const QStringList& destinationEntries) override;
  QStringList serviceStrings() const override { return m_entries; }
  void setRowCallbacks(RowCallbacks /*callbacks*/) override {}
  void showBelowStatusItem() override;
  void toggle() override;
  void dismiss() override {}

 private:
  QStringList m_entries;
  bool m_logged = false;
};

}  // namespace flicklet
