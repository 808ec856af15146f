#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace flicklet {

// What the engine asks of the classic desktop interface: the status item and
// its icon view, the drop zone, the data window and the destination windows.
// Implemented in the desktop layer; a recording fake in tests. Every method
// has a do-nothing default so a new one never breaks another implementation.
class DesktopPort {
 public:
  DesktopPort() = default;
  virtual ~DesktopPort() = default;
  DesktopPort(const DesktopPort&) = delete;
  DesktopPort& operator=(const DesktopPort&) = delete;

  // Destination windows and tables.
  virtual bool destinationsWindowContentHidden() const { return true; }
  virtual double destinationsWindowOpacity() const { return 0.0; }
  virtual void reloadDestinationTables() {}
  virtual void closeClassicWindows() {}
  virtual void bringApplicationForward() {}

  // Preferences window.
  virtual void bringPrefsWindowToFront() {}
  virtual void setClipboardRequestCheckboxOn(bool /*on*/) {}

  // Data window: its message line, file line and percentage line.
  virtual void showDataWindow() {}
  virtual void setMessageboxField(const QString& /*text*/) {}
  virtual void setmyFilesField(const QString& /*text*/) {}
  virtual void setPercentDoneField(const QString& /*text*/) {}
  virtual void stopDataWindowAnimation() {}
  virtual void fadeOutSlowly() {}
  virtual void resetDataWindowFadeout() {}
  virtual void unhideStuff() {}
  virtual void showToolTip(const QString& /*text*/) {}

  // Status item.
  virtual void menubarStateChanged(int /*state*/) {}
  virtual void resetStatusItem() {}
  virtual void displayMenuItemAlert(const QString& /*text*/) {}
  virtual void stopMenuItemAnimationTimer() {}
  virtual void startQCRenderVortexWithColorShift(bool /*shift*/) {}
  virtual void stopQCRenderVortex() {}
  virtual void setCancelMenuItemEnabled(bool /*enabled*/) {}

  // Status icon view.
  virtual void signalRetry() {}
  virtual void setAlertVisible(bool /*visible*/) {}
  virtual void displayCountdown(int /*count*/) {}
  virtual void flashSuccessIndicator() {}
  virtual void setTransferProgress(double /*fraction*/) {}

  // Drop zone.
  virtual void animateVortex() {}
  virtual void animateMouseInVortex() {}
  virtual void flashIcon() {}
  virtual void stopVortexAnimationTimer() {}
  virtual void fadeOutDropZoneNowWithTimeout() {}
  virtual void fadeDropZone() {}

  // Recent transfers.
  virtual void addToRecentTransfers(const QString& /*path*/, bool /*sent*/) {}

  // --- send road additions ---
  virtual void addItemToCloud(const QString& /*path*/) {}
  virtual void showFAQWindow() {}
  virtual void showNoLocalDestinationsNotice() {}
  virtual void startCloseTimer() {}
  virtual void changeWindowLevel() {}
  virtual void fadeOutWelcomeWindow() {}
  virtual void displayCountdownText(const QString& /*text*/) {}
  virtual void dismissDestinationsInAttachedWindow() {}
  virtual void startArchiveAnimationTimer() {}
  virtual void stopArchiveAnimationTimer() {}

  // --- receive road additions ---
  virtual void changeStatusItem(int /*state*/) {}
  virtual void setDropZoneWindowAlpha(double /*alpha*/) {}
  virtual void flashCancelIndicator() {}
  virtual void setCancelImageVisible(bool /*visible*/) {}
  virtual void setPercentDoneHidden(bool /*hidden*/) {}
  virtual void startQCRenderWithState(int /*state*/) {}
  virtual void animateMouseOutVortex() {}
  virtual void cancelCloseTimer() {}
  virtual void hideInfoWindowWithDelay() {}
  // Redraws the destination list, drop-zone and data windows.
  virtual void redrawTransferWindows() {}
  // The custom incoming-file panel (setting useCustomIncomingPanel).
  virtual void showIncomingFileNotificationPanel(const QString& /*file*/, const QString& /*from*/) {
  }
  virtual void orderOutIncomingFileNotificationPanel() {}

  // --- desktop additions ---
  // Classic list fades and placement.
  virtual void fadeOut() {}
  virtual void fadeOutFast() {}
  virtual void fadeOutNow() {}
  virtual void fadeOutReallySlowly() {}
  virtual void fadeInDestinationsWindowNow() {}
  virtual void setDestinationWindowToAlphaZero() {}
  virtual void resizeDestinationsWindow() {}
  virtual void startFadeInAnimationTimer() {}
  // fromController: the controller itself is the sender.
  virtual void showAvailableDestinationsAction(bool /*fromController*/) {}
  virtual void hideStuff() {}
  virtual void showTooltipMessage(const QString& /*text*/) {}
  // Drop zone.
  virtual void animateMouseInVortexNow() {}
  virtual void resetAll() {}
  virtual void resetWindowLocation() {}
  // Status icon view.
  virtual void peerDiscoveredPulse() {}
  virtual void setDarkModeOn(bool /*on*/) {}

  // --- messages, clipboard, WOL, network additions ---
  // The incoming message panel: shows one message (plain text) centred and
  // in front, with the link and call buttons as given; orders it out.
  virtual void showIncomingMessagePanel(const QString& /*fromSender*/,
                                        const QString& /*senderAddress*/, const QString& /*text*/,
                                        bool /*showOpenURL*/, bool /*showOpenPhone*/) {}
  virtual void orderOutIncomingMessagePanel() {}
  // The recent-messages menu, newest first ("no recent messages" when empty).
  virtual void setRecentIncomingMessages(const QStringList& /*titles*/) {}
  // One notice, shown or updated in place: this many windows that other
  // machines would have opened were held back ("N more messages"). Closing
  // it calls the controller's heldBackMessagesNoticeClosed.
  virtual void showHeldBackMessagesNotice(int /*count*/) {}
  // The chat composer: centred and key, with the recipient and the text.
  virtual void showChatWindow(const QString& /*recipient*/, const QString& /*text*/) {}
  virtual void closeChatWindow() {}
  // The classic destination table: the clicked row deselected; the table
  // made the first responder so the keyboard can pick a row.
  virtual void deselectClickedDestinationRow() {}
  virtual void makeDestinationsTableFirstResponder() {}

  // --- discovery and start-up ---
  // One item of the clipboard and message menus; -1 for an item without
  // action. Titles hold peer text: shown plain, "&" escaped.
  struct DestinationMenuItem {
    QString title;
    int destinationIndex = -1;
  };
  virtual void setDestinationMenus(const QList<DestinationMenuItem>& /*clipboards*/,
                                   const QList<DestinationMenuItem>& /*sendClipboards*/,
                                   const QList<DestinationMenuItem>& /*sendMessages*/) {}
  // The status-item popover of the destination panels.
  virtual bool popoverIsVisible() const { return false; }
  virtual void updatePopoverServices(const QStringList& /*entries*/) {}
  // Classic destination table and windows.
  virtual void setDestinationTableEnabled(bool /*enabled*/) {}
  virtual bool attachedDestinationsWindowExists() const { return false; }
  virtual void setDestinationWindowAlpha(double /*alpha*/) {}
  virtual double dropZoneWindowAlpha() const { return 0.0; }
  virtual void setDataWindowAlpha(double /*alpha*/) {}
  // The adding windows.
  virtual void setManualDestinationIOSCheckboxOn(bool /*on*/) {}
  virtual void closeAdditionalDestinationsWindow() {}
  virtual void closeAdditionalRemoteDestinationsWindow() {}
  // The validate toggle and its progress indicator.
  virtual void setRemoteValidationRunning(bool /*running*/) {}
  // Start-up and quit.
  virtual void changeMenubarAppearanceManually() {}
  virtual void setVersionLabels(const QString& /*prefsLabel*/, const QString& /*versionLabel*/) {}
  virtual void addCheckForUpdatesMenuItem(const QString& /*title*/) {}
  // The recent-transfers menus at launch: file titles top-down, message titles.
  virtual void restoreRecentMenus(const QStringList& /*files*/, const QStringList& /*messages*/) {}
  // The recent-files titles top-down; nullopt when there is no menu to read.
  virtual std::optional<QStringList> recentIncomingFileTitles() const { return std::nullopt; }
  virtual void firstLaunchSettings() {}
  virtual void showWelcomeWindow() {}
  virtual void attachStatusItem(bool /*collapsed*/) {}
  virtual void repositionDropCatcher() {}
  virtual void checkNotificationAuthAndPromptIfDenied() {}
  virtual void startIdleCountdown() {}
  virtual void saveDropZoneFrame(const QString& /*name*/) {}
};

}  // namespace flicklet
