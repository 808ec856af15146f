#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/clock.h"

namespace flicklet {

class AddDestinationDialog;
class AddRemoteDestinationDialog;
class DesktopDestinationsOverlay;
class WelcomeWindow;
class dealWithTheData;

// What the desktop interface asks of the rest of the program: what it reads
// of the controller (queries), what it changes there (commands), and the
// entry points it calls by name (the controller's, and the destination
// panels' bridge). The program uses ControllerDesktopActions; tests a fake.
class DesktopActions {
 public:
  DesktopActions() = default;
  virtual ~DesktopActions() = default;
  DesktopActions(const DesktopActions&) = delete;
  DesktopActions& operator=(const DesktopActions&) = delete;

  // The destination list's rows (discoveredServices) and the destinations
  // added by hand.
  virtual QStringList destinationRows() = 0;
  virtual QStringList manualDestinations() = 0;
  // Both lists replaced, as a row's removal leaves them.
  virtual void replaceDestinations(const QStringList& rows, const QStringList& manual) = 0;
  virtual void setLongestUsernameSize(QSizeF size) = 0;

  // The transfer under way.
  virtual bool transferInProgress() = 0;
  // The windows float while the list is up for a transfer (FLActive).
  virtual bool floatsForTransfer() = 0;
  // The next send keeps resource forks (a drop with the option key).
  virtual void setPreserveResourceForks(bool preserve) = 0;
  // The receive's percentage as the data window last showed it.
  virtual void setPercentDoneValue(int percent) = 0;

  // The classic list's animation, shared with the controller: whether one
  // is under way, its frame, whether the list stays up, and the timers the
  // controller may stop.
  virtual bool animationInProgress() = 0;
  virtual void setAnimationInProgress(bool inProgress) = 0;
  virtual float animationFrame() = 0;
  virtual void setAnimationFrame(float frame) = 0;
  virtual bool keepDestinationWindowVisible() = 0;
  virtual bool delayedFadeoutPending() = 0;
  // An empty handle stops the timer.
  virtual void setDelayedFadeoutTimer(std::unique_ptr<ClockTimer> timer) = 0;
  virtual void setHideInfoWindowTimer(std::unique_ptr<ClockTimer> timer) = 0;

  // Files handed in through the Services road and the list shown for them
  // at the pointer.
  virtual bool contextualMenu() = 0;
  virtual void setContextualMenu(bool shown) = 0;
  virtual bool releaseContextualMenu() = 0;
  virtual void setReleaseContextualMenu(bool release) = 0;
  virtual QStringList servicesFiles() = 0;
  virtual void clearServicesFiles() = 0;

  // Sending: to the row of the destination list (the Services road), and the
  // drop entry for a drop onto a row (row 0 for a drop on the drop zone or
  // the status icon with exactly one destination). Answers whether the drop
  // was taken.
  virtual void sendFilesFromServiceMenu(const QStringList& paths, int clickedIndex) = 0;
  virtual bool acceptDrop(const QStringList& paths, int row) = 0;
  virtual void cancelTransfer() = 0;
  virtual void finishUp() = 0;
  // Progress 0..1 of the current write of the peer socket (mySocket).
  virtual double currentWriteProgress() = 0;
  virtual void getClipboardFromHost(const QString& host) = 0;
  virtual void sendClipboardToHost(const QString& host) = 0;
  // Re-sorts discoveredServices, reloads the tables, hands the list on.
  virtual void sortDestinations() = 0;
  virtual void rescanRendezvous() = 0;
  virtual void dragActive() = 0;
  virtual void dragInactive() = 0;
  virtual void checkForWelcomeWindow() = 0;
  virtual void hideWelcomeWindow() = 0;
  virtual void showFAQWindow() = 0;
  // The message composer for a destination host.
  virtual void openChatComposer(const QString& recipientHost) = 0;

  // The status menu's peer items, by the item's title as the engine gave it
  // (unescaped peer text).
  virtual void getClipboardFromMenu(const QString& title) = 0;
  virtual void sendClipboardFromMenu(const QString& title) = 0;
  virtual void sendMessageFromMenu(const QString& title) = 0;
  // The chat composer's send button.
  virtual void sendChatMessageFromButton(const QString& recipient, const QString& text) = 0;
  // The recent-messages menu.
  virtual void displayPreviousMessage(const QString& title) = 0;
  virtual void clearRecentIncomingMessagesMenu() = 0;
  // The "N more messages" notice was closed.
  virtual void heldBackMessagesNoticeClosed() {}

  // The windows for adding a destination by hand and a remote one: shown
  // centred and in front; the engine's requests of them.
  virtual void showAdditionalDestinationsWindow() = 0;
  virtual void showAdditionalRemoteDestinationsWindow() = 0;
  // The panel that opens an SSH tunnel.
  virtual void showSSHTunnelWindow() = 0;
  virtual void setManualDestinationIOSCheckboxOn(bool on) = 0;
  virtual void closeAdditionalDestinationsWindow() = 0;
  virtual void closeAdditionalRemoteDestinationsWindow() = 0;
  virtual void setRemoteValidationRunning(bool running) = 0;

  // Whether the destination panels' overlay is part of the program. Without
  // it the classic destination list is shown in its place.
  virtual bool hasDesktopOverlay() = 0;

  // The destination panels' bridge.
  virtual void showDesktopDestinationsOverlay() = 0;
  virtual bool desktopOverlayVisible() = 0;
  virtual void dismissDesktopOverlay() = 0;
  virtual void scheduleDesktopOverlayDismiss() = 0;
  virtual void cancelScheduledDesktopOverlayDismiss() = 0;
  virtual bool attachedWindowForDestinationsExists() = 0;
  virtual void showDestinationsInAttachedWindow() = 0;
  virtual void dismissDestinationsInAttachedWindow() = 0;
  virtual void toggleDestinationsInAttachedWindow() = 0;

  int totalServices() { return int(destinationRows().size()); }
};

// The destination panels' bridge as the desktop reaches it: the show flows
// of the overlay and the popover (built with the panels).
class PanelBridge {
 public:
  PanelBridge() = default;
  virtual ~PanelBridge() = default;
  PanelBridge(const PanelBridge&) = delete;
  PanelBridge& operator=(const PanelBridge&) = delete;

  virtual void showDesktopDestinationsOverlay() = 0;
  virtual void showDestinationsInAttachedWindow() = 0;
  virtual void dismissDestinationsInAttachedWindow() = 0;
  virtual void toggleDestinationsInAttachedWindow() = 0;
};

// The program's actions: the controller's fields and entry points, the
// adding windows (made on first use) and the overlay given by setOverlay.
// Entry points the controller does not offer yet are logged and do nothing.
// Without a controller given, the shared one is used (so the desktop can be
// built before it).
class ControllerDesktopActions final : public DesktopActions {
 public:
  explicit ControllerDesktopActions(dealWithTheData* controller = nullptr);
  ~ControllerDesktopActions() override;
  ControllerDesktopActions(const ControllerDesktopActions&) = delete;
  ControllerDesktopActions& operator=(const ControllerDesktopActions&) = delete;
  void setController(dealWithTheData* controller) { m_controller = controller; }
  // The destination panels' overlay; until one is set the classic list
  // stands in for it. Not owned.
  void setOverlay(DesktopDestinationsOverlay* overlay) { m_overlay = overlay; }
  // The panels' show flows go through it once set. Not owned.
  void setPanelBridge(PanelBridge* bridge) { m_panelBridge = bridge; }

  QStringList destinationRows() override;
  QStringList manualDestinations() override;
  void replaceDestinations(const QStringList& rows, const QStringList& manual) override;
  void setLongestUsernameSize(QSizeF size) override;
  bool transferInProgress() override;
  bool floatsForTransfer() override;
  void setPreserveResourceForks(bool preserve) override;
  void setPercentDoneValue(int percent) override;
  bool animationInProgress() override;
  void setAnimationInProgress(bool inProgress) override;
  float animationFrame() override;
  void setAnimationFrame(float frame) override;
  bool keepDestinationWindowVisible() override;
  bool delayedFadeoutPending() override;
  void setDelayedFadeoutTimer(std::unique_ptr<ClockTimer> timer) override;
  void setHideInfoWindowTimer(std::unique_ptr<ClockTimer> timer) override;
  bool contextualMenu() override;
  void setContextualMenu(bool shown) override;
  bool releaseContextualMenu() override;
  void setReleaseContextualMenu(bool release) override;
  QStringList servicesFiles() override;
  void clearServicesFiles() override;

  void sendFilesFromServiceMenu(const QStringList& paths, int clickedIndex) override;
  bool acceptDrop(const QStringList& paths, int row) override;
  void cancelTransfer() override;
  void finishUp() override;
  double currentWriteProgress() override;
  void getClipboardFromHost(const QString& host) override;
  void sendClipboardToHost(const QString& host) override;
  void sortDestinations() override;
  void rescanRendezvous() override;
  void dragActive() override;
  void dragInactive() override;
  void checkForWelcomeWindow() override;
  void hideWelcomeWindow() override;
  void showFAQWindow() override;
  void openChatComposer(const QString& recipientHost) override;
  void getClipboardFromMenu(const QString& title) override;
  void sendClipboardFromMenu(const QString& title) override;
  void sendMessageFromMenu(const QString& title) override;
  void sendChatMessageFromButton(const QString& recipient, const QString& text) override;
  void displayPreviousMessage(const QString& title) override;
  void clearRecentIncomingMessagesMenu() override;
  void heldBackMessagesNoticeClosed() override;
  void showAdditionalDestinationsWindow() override;
  void showAdditionalRemoteDestinationsWindow() override;
  void showSSHTunnelWindow() override;
  // What opens the tunnel panel (it lives beside the desktop, not in it).
  void setSSHTunnelOpener(std::function<void()> opener) { m_openSSHTunnel = std::move(opener); }
  // The welcome window, whose callout the drop zone and the menu dismiss.
  void setWelcomeWindow(WelcomeWindow* welcome) { m_welcome = welcome; }
  void setManualDestinationIOSCheckboxOn(bool on) override;
  void closeAdditionalDestinationsWindow() override;
  void closeAdditionalRemoteDestinationsWindow() override;
  void setRemoteValidationRunning(bool running) override;
  bool hasDesktopOverlay() override { return m_overlay != nullptr; }

  AddDestinationDialog* additionalDestinationsWindow() const { return m_addWindow.get(); }
  AddRemoteDestinationDialog* additionalRemoteDestinationsWindow() const {
    return m_addRemoteWindow.get();
  }

  void showDesktopDestinationsOverlay() override;
  bool desktopOverlayVisible() override;
  void dismissDesktopOverlay() override;
  void scheduleDesktopOverlayDismiss() override;
  void cancelScheduledDesktopOverlayDismiss() override;
  bool attachedWindowForDestinationsExists() override;
  void showDestinationsInAttachedWindow() override;
  void dismissDestinationsInAttachedWindow() override;
  void toggleDestinationsInAttachedWindow() override;

 private:
  dealWithTheData& controller();

  dealWithTheData* m_controller;
  DesktopDestinationsOverlay* m_overlay = nullptr;
  PanelBridge* m_panelBridge = nullptr;
  std::unique_ptr<AddDestinationDialog> m_addWindow;
  std::unique_ptr<AddRemoteDestinationDialog> m_addRemoteWindow;
  std::function<void()> m_openSSHTunnel;
  WelcomeWindow* m_welcome = nullptr;
};

}  // namespace flicklet
