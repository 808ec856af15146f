#pragma once

#include <QPointF>
#include <QStringList>

#include <functional>

#include "desktop/desktopactions.h"
#include "engine/ports/featureports.h"
#include "panels/popoverpanel.h"

namespace flicklet {

class BrowserShareService;
class ClassicRowActions;
class DesktopDestinationsOverlay;
class Settings;

// Connects the destination panels to the rest of the program: it installs
// the row actions that turn a click, a drop or a menu choice on a panel row
// into the controller's operations, hands a panel the destination list and
// shows, toggles and hides the panels.
//
// Every row action re-checks that the entry at the row's id is still the one
// the row was built from (the list re-sorts as peers come and go); when it
// is not, nothing happens. After a send from a panel the pending files and
// the pointer mode are cleared, so a later click sends nothing again.
// The engine reaches the popover through it too (new lists while shown).
class DestinationPanelsBridge final : public PanelBridge, public DestinationPanelsPort {
 public:
  DestinationPanelsBridge(DesktopActions& actions, ClassicRowActions& rows, Settings& settings,
                          BrowserShareService& browserShare, DesktopDestinationsOverlay& overlay,
                          PopoverPanel& popover);
  ~DestinationPanelsBridge() override;

  // Where the pointer is, bottom-left origin (tests stand in for QCursor).
  void setPointerLocation(std::function<QPointF()> location) {
    m_pointerLocation = std::move(location);
  }

  // Installs the eight row actions on the overlay, the seven on the popover.
  void setupDesktopOverlayCallbacks();
  void setupPopoverCallbacks();

  void showDesktopDestinationsOverlay() override;
  void dismissDesktopDestinationsOverlay();
  void showDestinationsInAttachedWindow() override;
  void dismissDestinationsInAttachedWindow() override;
  void toggleDestinationsInAttachedWindow() override;
  // No separate attached destinations window is ever opened.
  static bool attachedWindowForDestinations() { return false; }

  bool popoverIsVisible() const override { return m_popover.isVisible(); }
  void updatePopoverServices(const QStringList& entries) override {
    m_popover.updateServices(entries);
  }
  bool attachedDestinationsWindowExists() const override { return attachedWindowForDestinations(); }
  // The panels' rows keep no selection to clear.
  void deselectClickedDestinationRow() override {}

 private:
  PopoverPanel::RowCallbacks rowCallbacks(const std::function<QStringList()>& builtFrom);
  // Pending files sent to a row, then forgotten.
  void sendToRow(int id, const QStringList& paths);

  DesktopActions& m_actions;
  ClassicRowActions& m_rows;
  Settings& m_settings;
  BrowserShareService& m_browserShare;
  DesktopDestinationsOverlay& m_overlay;
  PopoverPanel& m_popover;
  std::function<QPointF()> m_pointerLocation;
};

}  // namespace flicklet
