#pragma once

#include "callrecorder.h"
#include "engine/ports/browsershareservices.h"
#include "engine/ports/desktopport.h"
#include "engine/ports/panelservices.h"
#include "engine/ports/securecopyservices.h"

namespace flicklet::test {

// Recording fakes of the services the engine calls in the panels, browser
// sharing, secure copy and desktop layers. Callbacks the engine installs are
// kept so a test can fire them as the real panel would.
class RecordingOverlay final : public DesktopDestinationsOverlay, public CallRecorder {
 public:
  bool visible = false;
  IdCallback onSelectDestination, onGetClipboard, onSendClipboard, onSendMessage,
      onRemoveDestination, onSelectBrowserDestination;
  DropCallback onDropDestination;
  PlainCallback onSearchingTapped;

  bool isVisible() const override { return visible; }
  void updateServices(const QStringList& entries) override { record("updateServices", {entries}); }
  void setOnSelectDestination(IdCallback c) override {
    keep("setOnSelectDestination", onSelectDestination, std::move(c));
  }
  void setOnDropDestination(DropCallback c) override {
    keep("setOnDropDestination", onDropDestination, std::move(c));
  }
  void setOnGetClipboard(IdCallback c) override {
    keep("setOnGetClipboard", onGetClipboard, std::move(c));
  }
  void setOnSendClipboard(IdCallback c) override {
    keep("setOnSendClipboard", onSendClipboard, std::move(c));
  }
  void setOnSendMessage(IdCallback c) override {
    keep("setOnSendMessage", onSendMessage, std::move(c));
  }
  void setOnRemoveDestination(IdCallback c) override {
    keep("setOnRemoveDestination", onRemoveDestination, std::move(c));
  }
  void setOnSelectBrowserDestination(IdCallback c) override {
    keep("setOnSelectBrowserDestination", onSelectBrowserDestination, std::move(c));
  }
  void setOnSearchingTapped(PlainCallback c) override {
    keep("setOnSearchingTapped", onSearchingTapped, std::move(c));
  }
  void showOverlayOnView(PanelAnchor anchor, int pinPref) override {
    visible = true;
    record("showOverlayOnView", {static_cast<int>(anchor), pinPref});
  }
  void showOverlayAtScreenPoint(QPointF point) override {
    visible = true;
    record("showOverlayAtScreenPoint", {point});
  }
  void dismiss() override {
    visible = false;
    record("dismiss");
  }
  void scheduleDismiss() override { record("scheduleDismiss"); }
  void cancelScheduledDismiss() override { record("cancelScheduledDismiss"); }

 private:
  template <typename F>
  void keep(const char* name, F& slot, F callback) {
    record(name, {static_cast<bool>(callback)});
    slot = std::move(callback);
  }
};

class RecordingDropShelf final : public DropShelfService, public CallRecorder {
 public:
  void install() override { record("install"); }
  void positionBelowStatusItemRect(QRectF rect) override {
    record("positionBelowStatusItemRect", {rect});
  }
};

class RecordingBrowserShare final : public BrowserShareService, public CallRecorder {
 public:
  void presentWithFileURLs(const QStringList& paths) override {
    record("presentWithFileURLs", {paths});
  }
  void presentGlobalWithFileURLs(const QStringList& paths) override {
    record("presentGlobalWithFileURLs", {paths});
  }
};

class RecordingTunnelClient final : public TunnelClientService, public CallRecorder {
 public:
  void restoreOnLaunch() override { record("restoreOnLaunch"); }
};

class RecordingSecureCopy final : public SecureCopyService, public CallRecorder {
 public:
  void beginSCPUpload(const QString& path, const QString& user, const QString& host,
                      const QString& remotePath) override {
    record("beginSCPUpload", {path, user, host, remotePath});
  }
  void beginSCPUploadValidation(const QString& path, const QString& user, const QString& host,
                                const QString& remotePath) override {
    record("beginSCPUploadValidation", {path, user, host, remotePath});
  }
  void isValidation(bool validation) override { record("isValidation", {validation}); }
  void cancelSCPaction() override { record("cancelSCPaction"); }
  void cancelSCP() override { record("cancelSCP"); }
  void stopAuthProgressBarAnimation() override { record("stopAuthProgressBarAnimation"); }
  // The password is recorded so tests can check it went to the keychain and
  // nowhere else; fakes never log it.
  bool keychainStorePassword(const QString& service, const QString& account,
                             const QString& password) override {
    record("keychainStorePassword", {service, account, password});
    return keychainAccepts;
  }
  bool keychainAccepts = true;
};

class RecordingDesktop final : public DesktopPort, public CallRecorder {
 public:
  bool contentHidden = false;
  double opacity = 1.0;

  bool destinationsWindowContentHidden() const override { return contentHidden; }
  double destinationsWindowOpacity() const override { return opacity; }
  void reloadDestinationTables() override { record("reloadDestinationTables"); }
  void closeClassicWindows() override { record("closeClassicWindows"); }
  void bringApplicationForward() override { record("bringApplicationForward"); }
  void bringPrefsWindowToFront() override { record("bringPrefsWindowToFront"); }
  void setClipboardRequestCheckboxOn(bool on) override {
    record("setClipboardRequestCheckboxOn", {on});
  }
  void showDataWindow() override { record("showDataWindow"); }
  void setMessageboxField(const QString& text) override { record("setMessageboxField", {text}); }
  void setmyFilesField(const QString& text) override { record("setmyFilesField", {text}); }
  void setPercentDoneField(const QString& text) override { record("setPercentDoneField", {text}); }
  void stopDataWindowAnimation() override { record("stopDataWindowAnimation"); }
  void fadeOutSlowly() override { record("fadeOutSlowly"); }
  void resetDataWindowFadeout() override { record("resetDataWindowFadeout"); }
  void unhideStuff() override { record("unhideStuff"); }
  void showToolTip(const QString& text) override { record("showToolTip", {text}); }
  void menubarStateChanged(int state) override { record("menubarStateChanged", {state}); }
  void resetStatusItem() override { record("resetStatusItem"); }
  void displayMenuItemAlert(const QString& text) override {
    record("displayMenuItemAlert", {text});
  }
  void stopMenuItemAnimationTimer() override { record("stopMenuItemAnimationTimer"); }
  void startQCRenderVortexWithColorShift(bool shift) override {
    record("startQCRenderVortexWithColorShift", {shift});
  }
  void stopQCRenderVortex() override { record("stopQCRenderVortex"); }
  void setCancelMenuItemEnabled(bool enabled) override {
    record("setCancelMenuItemEnabled", {enabled});
  }
  void signalRetry() override { record("signalRetry"); }
  void setAlertVisible(bool visible) override { record("setAlertVisible", {visible}); }
  void displayCountdown(int count) override { record("displayCountdown", {count}); }
  void flashSuccessIndicator() override { record("flashSuccessIndicator"); }
  void setTransferProgress(double fraction) override { record("setTransferProgress", {fraction}); }
  void animateVortex() override { record("animateVortex"); }
  void animateMouseInVortex() override { record("animateMouseInVortex"); }
  void flashIcon() override { record("flashIcon"); }
  void stopVortexAnimationTimer() override { record("stopVortexAnimationTimer"); }
  void fadeOutDropZoneNowWithTimeout() override { record("fadeOutDropZoneNowWithTimeout"); }
  void fadeDropZone() override { record("fadeDropZone"); }
  void addToRecentTransfers(const QString& path, bool sent) override {
    record("addToRecentTransfers", {path, sent});
  }

  // --- send road additions ---
  void addItemToCloud(const QString& path) override { record("addItemToCloud", {path}); }
  void showFAQWindow() override { record("showFAQWindow"); }
  void showNoLocalDestinationsNotice() override { record("showNoLocalDestinationsNotice"); }
  void startCloseTimer() override { record("startCloseTimer"); }
  void changeWindowLevel() override { record("changeWindowLevel"); }
  void fadeOutWelcomeWindow() override { record("fadeOutWelcomeWindow"); }
  void displayCountdownText(const QString& text) override {
    record("displayCountdownText", {text});
  }
  void dismissDestinationsInAttachedWindow() override {
    record("dismissDestinationsInAttachedWindow");
  }
  void startArchiveAnimationTimer() override { record("startArchiveAnimationTimer"); }
  void stopArchiveAnimationTimer() override { record("stopArchiveAnimationTimer"); }

  // --- receive road additions ---
  void changeStatusItem(int state) override { record("changeStatusItem", {state}); }
  void setDropZoneWindowAlpha(double alpha) override { record("setDropZoneWindowAlpha", {alpha}); }
  void flashCancelIndicator() override { record("flashCancelIndicator"); }
  void setCancelImageVisible(bool visible) override { record("setCancelImageVisible", {visible}); }
  void setPercentDoneHidden(bool hidden) override { record("setPercentDoneHidden", {hidden}); }
  void startQCRenderWithState(int state) override { record("startQCRenderWithState", {state}); }
  void animateMouseOutVortex() override { record("animateMouseOutVortex"); }
  void cancelCloseTimer() override { record("cancelCloseTimer"); }
  void hideInfoWindowWithDelay() override { record("hideInfoWindowWithDelay"); }
  void redrawTransferWindows() override { record("redrawTransferWindows"); }
  void showIncomingFileNotificationPanel(const QString& file, const QString& from) override {
    record("showIncomingFileNotificationPanel", {file, from});
  }
  void orderOutIncomingFileNotificationPanel() override {
    record("orderOutIncomingFileNotificationPanel");
  }

  // --- desktop additions ---
  void fadeOut() override { record("fadeOut"); }
  void fadeOutFast() override { record("fadeOutFast"); }
  void fadeOutNow() override { record("fadeOutNow"); }
  void fadeOutReallySlowly() override { record("fadeOutReallySlowly"); }
  void fadeInDestinationsWindowNow() override { record("fadeInDestinationsWindowNow"); }
  void setDestinationWindowToAlphaZero() override { record("setDestinationWindowToAlphaZero"); }
  void resizeDestinationsWindow() override { record("resizeDestinationsWindow"); }
  void startFadeInAnimationTimer() override { record("startFadeInAnimationTimer"); }
  void showAvailableDestinationsAction(bool fromController) override {
    record("showAvailableDestinationsAction", {fromController});
  }
  void hideStuff() override { record("hideStuff"); }
  void showTooltipMessage(const QString& text) override { record("showTooltipMessage", {text}); }
  void animateMouseInVortexNow() override { record("animateMouseInVortexNow"); }
  void resetAll() override { record("resetAll"); }
  void resetWindowLocation() override { record("resetWindowLocation"); }
  void peerDiscoveredPulse() override { record("peerDiscoveredPulse"); }
  void setDarkModeOn(bool on) override { record("setDarkModeOn", {on}); }

  // --- messages, clipboard, WOL, network additions ---
  void showIncomingMessagePanel(const QString& fromSender, const QString& senderAddress,
                                const QString& text, bool showOpenURL,
                                bool showOpenPhone) override {
    record("showIncomingMessagePanel",
           {fromSender, senderAddress, text, showOpenURL, showOpenPhone});
  }
  void orderOutIncomingMessagePanel() override { record("orderOutIncomingMessagePanel"); }
  void setRecentIncomingMessages(const QStringList& titles) override {
    record("setRecentIncomingMessages", {titles});
  }
  void showHeldBackMessagesNotice(int count) override {
    record("showHeldBackMessagesNotice", {count});
  }
  void showChatWindow(const QString& recipient, const QString& text) override {
    record("showChatWindow", {recipient, text});
  }
  void closeChatWindow() override { record("closeChatWindow"); }
  void deselectClickedDestinationRow() override { record("deselectClickedDestinationRow"); }
  void makeDestinationsTableFirstResponder() override {
    record("makeDestinationsTableFirstResponder");
  }

  // --- discovery and start-up additions ---
  double dropZoneAlpha = 0.2;
  bool popoverVisible = false;
  bool attachedWindow = false;
  std::optional<QStringList> recentTitles;
  QList<DestinationMenuItem> clipboardsMenu, sendClipboardsMenu, sendMessagesMenu;
  void setDestinationMenus(const QList<DestinationMenuItem>& clipboards,
                           const QList<DestinationMenuItem>& sendClipboards,
                           const QList<DestinationMenuItem>& sendMessages) override {
    clipboardsMenu = clipboards;
    sendClipboardsMenu = sendClipboards;
    sendMessagesMenu = sendMessages;
    record("setDestinationMenus");
  }
  bool popoverIsVisible() const override { return popoverVisible; }
  void updatePopoverServices(const QStringList& entries) override {
    record("updatePopoverServices", {entries});
  }
  void setDestinationTableEnabled(bool enabled) override {
    record("setDestinationTableEnabled", {enabled});
  }
  bool attachedDestinationsWindowExists() const override { return attachedWindow; }
  void setDestinationWindowAlpha(double alpha) override {
    record("setDestinationWindowAlpha", {alpha});
  }
  double dropZoneWindowAlpha() const override { return dropZoneAlpha; }
  void setDataWindowAlpha(double alpha) override { record("setDataWindowAlpha", {alpha}); }
  void setManualDestinationIOSCheckboxOn(bool on) override {
    record("setManualDestinationIOSCheckboxOn", {on});
  }
  void closeAdditionalDestinationsWindow() override { record("closeAdditionalDestinationsWindow"); }
  void closeAdditionalRemoteDestinationsWindow() override {
    record("closeAdditionalRemoteDestinationsWindow");
  }
  void setRemoteValidationRunning(bool running) override {
    record("setRemoteValidationRunning", {running});
  }
  void changeMenubarAppearanceManually() override { record("changeMenubarAppearanceManually"); }
  void setVersionLabels(const QString& prefs, const QString& version) override {
    record("setVersionLabels", {prefs, version});
  }
  void addCheckForUpdatesMenuItem(const QString& title) override {
    record("addCheckForUpdatesMenuItem", {title});
  }
  void restoreRecentMenus(const QStringList& files, const QStringList& messages) override {
    record("restoreRecentMenus", {files, messages});
  }
  std::optional<QStringList> recentIncomingFileTitles() const override { return recentTitles; }
  void firstLaunchSettings() override { record("firstLaunchSettings"); }
  void showWelcomeWindow() override { record("showWelcomeWindow"); }
  void attachStatusItem(bool collapsed) override { record("attachStatusItem", {collapsed}); }
  void repositionDropCatcher() override { record("repositionDropCatcher"); }
  void checkNotificationAuthAndPromptIfDenied() override {
    record("checkNotificationAuthAndPromptIfDenied");
  }
  void startIdleCountdown() override { record("startIdleCountdown"); }
  void saveDropZoneFrame(const QString& name) override { record("saveDropZoneFrame", {name}); }
};

}  // namespace flicklet::test
