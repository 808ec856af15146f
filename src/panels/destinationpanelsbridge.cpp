/*
 * Builds one set of row callbacks for both the overlay and the popover and drives how each is
 * shown. The callbacks look up the row's entry in the list the panel was built from and pass it to
 * ClassicRowActions, or send the files through DesktopActions. Each show installs the callbacks
 * and hands over fresh rows before it asks for a new scan. The callbacks hold this object by plain
 * pointer, so it must outlive any call a panel makes.
 */
#include "panels/destinationpanelsbridge.h"

#include "desktop/classicrowactions.h"
#include "engine/ports/browsershareservices.h"
#include "engine/ports/panelservices.h"
#include "platform/settings.h"
#include "platform/widgets/screencoordinates.h"

namespace flicklet {

DestinationPanelsBridge::DestinationPanelsBridge(DesktopActions& actions, ClassicRowActions& rows,
                                                 Settings& settings,
                                                 BrowserShareService& browserShare,
                                                 DesktopDestinationsOverlay& overlay,
                                                 PopoverPanel& popover)
    : m_actions(actions),
      m_rows(rows),
      m_settings(settings),
      m_browserShare(browserShare),
      m_overlay(overlay),
      m_popover(popover),
      m_pointerLocation([] { return ScreenCoordinates::mouseLocation(); }) {}

DestinationPanelsBridge::~DestinationPanelsBridge() = default;

// Sends before clearing. A drop comes through here too, so it also forgets files that were pending
// for a click.
void DestinationPanelsBridge::sendToRow(int id, const QStringList& paths) {
  m_actions.sendFilesFromServiceMenu(paths, id);
  m_actions.clearServicesFiles();
  m_actions.setContextualMenu(false);
}

// builtFrom is run when an action fires and not when it is installed, so the entry comes from the
// list the panel holds at that moment. The row id serves as the index into that list, and value()
// accepts an index out of range.
PopoverPanel::RowCallbacks DestinationPanelsBridge::rowCallbacks(
    const std::function<QStringList()>& builtFrom) {
  // The entry the panel's row with that id was built from; empty for none.
  auto entryOf = [builtFrom](int id) { return builtFrom().value(id); };
  PopoverPanel::RowCallbacks c;
  c.onSelectDestination = [this, entryOf](int id) {
    // A copy, so the paths remain after sendToRow clears the pending files.
    const QStringList files = m_actions.servicesFiles();
    if (!files.isEmpty() && m_rows.entryStillAt(id, entryOf(id))) {
      sendToRow(id, files);
    }
  };
  c.onDropDestination = [this, entryOf](int id, const QStringList& paths) {
    // Uses the dropped paths and needs no pending files, unlike the click above.
    if (!paths.isEmpty() && m_rows.entryStillAt(id, entryOf(id))) {
      sendToRow(id, paths);
    }
  };
  c.onGetClipboard = [this, entryOf](int id) {
    m_rows.getClipboardFromDestination(id, entryOf(id));
  };
  c.onSendClipboard = [this, entryOf](int id) {
    m_rows.sendClipboardToDestination(id, entryOf(id));
  };
  c.onSendMessage = [this, entryOf](int id) { m_rows.chatWithDestination(id, entryOf(id)); };
  // Stores the id in last_selected, then removes the entries of that host.
  c.onRemoveDestination = [this, entryOf](int id) { m_rows.removeDestination(id, entryOf(id)); };
  // Browser rows are matched by id alone, without the entry check of the peer rows. With no
  // pending files nothing opens and the pointer mode stays as it was; any id but the global one
  // opens the ordinary share.
  c.onSelectBrowserDestination = [this](int id) {
    const QStringList files = m_actions.servicesFiles();
    if (files.isEmpty()) {
      return;
    }
    if (id == kGlobalBrowserDestinationId) {
      m_browserShare.presentGlobalWithFileURLs(files);
    } else {
      m_browserShare.presentWithFileURLs(files);
    }
    m_actions.clearServicesFiles();
    m_actions.setContextualMenu(false);
  };
  return c;
}

void DestinationPanelsBridge::setupDesktopOverlayCallbacks() {
  // One local set, moved out piece by piece because the overlay takes each callback through its
  // own setter. The searching action is added separately, as it takes no row id.
  PopoverPanel::RowCallbacks c = rowCallbacks([this] { return m_overlay.serviceStrings(); });
  m_overlay.setOnSelectDestination(std::move(c.onSelectDestination));
  m_overlay.setOnDropDestination(std::move(c.onDropDestination));
  m_overlay.setOnGetClipboard(std::move(c.onGetClipboard));
  m_overlay.setOnSendClipboard(std::move(c.onSendClipboard));
  m_overlay.setOnSendMessage(std::move(c.onSendMessage));
  m_overlay.setOnRemoveDestination(std::move(c.onRemoveDestination));
  m_overlay.setOnSelectBrowserDestination(std::move(c.onSelectBrowserDestination));
  m_overlay.setOnSearchingTapped([this] { m_actions.showAdditionalDestinationsWindow(); });
}

void DestinationPanelsBridge::setupPopoverCallbacks() {
  m_popover.setRowCallbacks(rowCallbacks([this] { return m_popover.serviceStrings(); }));
}

// Callbacks and rows go in before the overlay appears, so its first click already finds both. In
// pointer mode it opens at the pointer, otherwise at the drop zone with the stored pin setting.
void DestinationPanelsBridge::showDesktopDestinationsOverlay() {
  setupDesktopOverlayCallbacks();
  m_overlay.updateServices(m_actions.destinationRows());
  // (The classic list was hidden by the caller, ClassicWindows.)
  if (m_actions.contextualMenu()) {
    m_overlay.showOverlayAtScreenPoint(m_pointerLocation());
  } else {
    // An absent preference reads as 0 here.
    m_overlay.showOverlayOnView(PanelAnchor::DropZone,
                                int(m_settings.value(settingkeys::pinDestinationsWindow)));
  }
  m_actions.rescanRendezvous();
}

void DestinationPanelsBridge::dismissDesktopDestinationsOverlay() {
  m_overlay.dismiss();
}

void DestinationPanelsBridge::showDestinationsInAttachedWindow() {
  setupPopoverCallbacks();
  m_popover.updateServices(m_actions.destinationRows());
  m_popover.showBelowStatusItem();
  m_actions.rescanRendezvous();
}

void DestinationPanelsBridge::dismissDestinationsInAttachedWindow() {
  if (m_popover.isVisible()) {
    m_popover.dismiss();
  }
}

// Toggles first and then asks for the outcome: callbacks, rows and a new scan are needed only if
// the popover is visible afterwards.
void DestinationPanelsBridge::toggleDestinationsInAttachedWindow() {
  m_popover.toggle();
  if (m_popover.isVisible()) {
    setupPopoverCallbacks();
    m_popover.updateServices(m_actions.destinationRows());
    m_actions.rescanRendezvous();
  }
}

}  // namespace flicklet
