#pragma once

#include <QString>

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
  // The controller's FLActive changed (a drag over the program's windows).
  virtual void setFLActive(bool /*active*/) {}
  virtual void showTooltipMessage(const QString& /*text*/) {}
  // Drop zone.
  virtual void animateMouseInVortexNow() {}
  virtual void resetAll() {}
  virtual void resetWindowLocation() {}
  // Status icon view.
  virtual void peerDiscoveredPulse() {}
  virtual void setDarkModeOn(bool /*on*/) {}
};

}  // namespace flicklet
