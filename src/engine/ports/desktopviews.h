#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace flicklet {

class TransferStatusModel;

// What the engine asks of the classic desktop interface, one small interface
// per thing on screen. The states a view shows (the status item's phase and
// label, the data window's lines) are published by TransferStatusModel
// instead; these are the requests.

// Rules shared by the interfaces below: not copyable, called on the main
// thread unless a method says otherwise.
class DesktopView {
 public:
  DesktopView() = default;
  virtual ~DesktopView() = default;
  DesktopView(const DesktopView&) = delete;
  DesktopView& operator=(const DesktopView&) = delete;
};

// The status item (the tray icon) and its icon view.
class StatusItemPort : public DesktopView {
 public:
  virtual void resetStatusItem() = 0;
  virtual void displayMenuItemAlert(const QString& text) = 0;
  virtual void stopMenuItemAnimationTimer() = 0;
  virtual void setCancelMenuItemEnabled(bool enabled) = 0;
  virtual void signalRetry() = 0;
  virtual void setAlertVisible(bool visible) = 0;
  virtual void flashSuccessIndicator() = 0;
  virtual void flashCancelIndicator() = 0;
  virtual void peerDiscoveredPulse() = 0;
  virtual void setDarkModeOn(bool on) = 0;
  virtual void changeMenubarAppearanceManually() = 0;
  virtual void attachStatusItem(bool collapsed) = 0;
  // The screen-edge drop catchers below the item.
  virtual void repositionDropCatcher() = 0;
  // The archiving dots in the data window and the icon's breathing.
  virtual void startArchiveAnimationTimer() = 0;
  virtual void stopArchiveAnimationTimer() = 0;
};

// The drop zone.
class DropZonePort : public DesktopView {
 public:
  virtual void animateVortex() = 0;
  virtual void animateMouseInVortex() = 0;
  virtual void animateMouseInVortexNow() = 0;
  virtual void animateMouseOutVortex() = 0;
  virtual void flashIcon() = 0;
  virtual void stopVortexAnimationTimer() = 0;
  virtual void fadeOutDropZoneNowWithTimeout() = 0;
  virtual void fadeDropZone() = 0;
  virtual void startCloseTimer() = 0;
  virtual void cancelCloseTimer() = 0;
  virtual void setDropZoneWindowAlpha(double alpha) = 0;
  virtual double dropZoneWindowAlpha() const = 0;
  virtual void resetAll() = 0;
  virtual void resetWindowLocation() = 0;
  virtual void saveDropZoneFrame(const QString& name) = 0;
};

// The data window beside the drop zone (its lines come from the status).
class DataWindowPort : public DesktopView {
 public:
  virtual void showDataWindow() = 0;
  virtual void stopDataWindowAnimation() = 0;
  virtual void fadeOutSlowly() = 0;
  virtual void resetDataWindowFadeout() = 0;
  virtual void unhideStuff() = 0;
  virtual void showToolTip(const QString& text) = 0;
  virtual void setCancelImageVisible(bool visible) = 0;
  virtual void setPercentDoneHidden(bool hidden) = 0;
  virtual void hideInfoWindowWithDelay() = 0;
  virtual void setDataWindowAlpha(double alpha) = 0;
  // Redraws the destination list, drop-zone and data windows.
  virtual void redrawTransferWindows() = 0;
};

// The classic destination list: its window's fades and placement.
class ClassicWindowsPort : public DesktopView {
 public:
  virtual bool destinationsWindowContentHidden() const = 0;
  virtual double destinationsWindowOpacity() const = 0;
  virtual void closeClassicWindows() = 0;
  virtual void fadeOut() = 0;
  virtual void fadeOutFast() = 0;
  virtual void fadeOutNow() = 0;
  virtual void fadeOutReallySlowly() = 0;
  virtual void fadeInDestinationsWindowNow() = 0;
  virtual void setDestinationWindowToAlphaZero() = 0;
  virtual void setDestinationWindowAlpha(double alpha) = 0;
  virtual void resizeDestinationsWindow() = 0;
  virtual void startFadeInAnimationTimer() = 0;
  virtual void hideStuff() = 0;
  virtual void changeWindowLevel() = 0;
};

// The classic destination list: its table and what it shows over it.
class DestinationListPort : public DesktopView {
 public:
  virtual void reloadDestinationTables() = 0;
  virtual void setDestinationTableEnabled(bool enabled) = 0;
  // The table made the first responder so the keyboard can pick a row.
  virtual void makeDestinationsTableFirstResponder() = 0;
  // fromController: the controller itself is the sender.
  virtual void showAvailableDestinationsAction(bool fromController) = 0;
  virtual void showTooltipMessage(const QString& text) = 0;
  // May be called from any thread.
  virtual void showNoLocalDestinationsNotice() = 0;
};

// The status menu's peer submenus and recent messages.
class StatusMenuPort : public DesktopView {
 public:
  // One item of the clipboard and message menus; -1 for an item without
  // action. Titles hold peer text: shown plain, "&" escaped.
  struct DestinationMenuItem {
    QString title;
    int destinationIndex = -1;
  };
  virtual void setDestinationMenus(const QList<DestinationMenuItem>& clipboards,
                                   const QList<DestinationMenuItem>& sendClipboards,
                                   const QList<DestinationMenuItem>& sendMessages) = 0;
  // Newest first ("no recent messages" when empty).
  virtual void setRecentIncomingMessages(const QStringList& titles) = 0;
};

// The windows peers' messages open: the incoming message panel, the "N more
// messages" notice and the chat composer.
class MessageWindowsPort : public DesktopView {
 public:
  virtual void bringApplicationForward() = 0;
  // Shows one message (plain text) centred and in front, with the link and
  // call buttons as given.
  virtual void showIncomingMessagePanel(const QString& fromSender, const QString& senderAddress,
                                        const QString& text, bool showOpenURL,
                                        bool showOpenPhone) = 0;
  virtual void orderOutIncomingMessagePanel() = 0;
  // One notice, shown or updated in place: this many windows that other
  // machines would have opened were held back. Closing it calls the
  // controller's heldBackMessagesNoticeClosed.
  virtual void showHeldBackMessagesNotice(int count) = 0;
  // Centred and key, with the recipient and the text.
  virtual void showChatWindow(const QString& recipient, const QString& text) = 0;
  virtual void closeChatWindow() = 0;
};

// The windows for adding a destination by hand and a remote one.
class AddingWindowsPort : public DesktopView {
 public:
  virtual void setManualDestinationIOSCheckboxOn(bool on) = 0;
  virtual void closeAdditionalDestinationsWindow() = 0;
  virtual void closeAdditionalRemoteDestinationsWindow() = 0;
  // The validate toggle and its progress indicator.
  virtual void setRemoteValidationRunning(bool running) = 0;
};

}  // namespace flicklet
