#pragma once

#include <QTemporaryDir>

#include <memory>

#include "callrecorder.h"
#include "desktop/classichost.h"
#include "desktop/desktopactions.h"
#include "platform/settings.h"

namespace flicklet::test {

// The controller as the desktop sees it: its field groups, and every entry
// point recorded.
class FakeDesktopActions final : public DesktopActions, public CallRecorder {
 public:
  PeersAndDestinations peersState;
  TransferShared transferState;
  SendState sendState;
  ReceiveState receiveState;
  InterfaceState uiState;
  HandedInFiles handedInState;
  bool dropAnswer = true;
  bool hasOverlay = true;
  bool overlayVisible = false;
  bool attachedWindow = false;
  double writeProgress = 0.0;

  PeersAndDestinations& peers() override { return peersState; }
  TransferShared& transfer() override { return transferState; }
  SendState& send() override { return sendState; }
  ReceiveState& receive() override { return receiveState; }
  InterfaceState& ui() override { return uiState; }
  HandedInFiles& handedIn() override { return handedInState; }

  void sendFilesFromServiceMenu(const QStringList& paths, int index) override {
    record("sendFilesFromServiceMenu", {paths, index});
  }
  bool acceptDrop(const QStringList& paths, int row) override {
    record("acceptDrop", {paths, row});
    return dropAnswer;
  }
  void cancelTransfer() override { record("cancelTransfer"); }
  void finishUp() override { record("finishUp"); }
  double currentWriteProgress() override { return writeProgress; }
  void getClipboardFromHost(const QString& host) override {
    record("getClipboardFromHost", {host});
  }
  void sendClipboardToHost(const QString& host) override { record("sendClipboardToHost", {host}); }
  void sortDestinations() override { record("sortDestinations"); }
  void rescanRendezvous() override { record("rescanRendezvous"); }
  void dragActive() override { record("dragActive"); }
  void dragInactive() override { record("dragInactive"); }
  void checkForWelcomeWindow() override { record("checkForWelcomeWindow"); }
  void hideWelcomeWindow() override { record("hideWelcomeWindow"); }
  void showFAQWindow() override { record("showFAQWindow"); }
  void openChatComposer(const QString& host) override { record("openChatComposer", {host}); }
  void getClipboardFromMenu(const QString& title) override {
    record("getClipboardFromMenu", {title});
  }
  void sendClipboardFromMenu(const QString& title) override {
    record("sendClipboardFromMenu", {title});
  }
  void sendMessageFromMenu(const QString& title) override {
    record("sendMessageFromMenu", {title});
  }
  void sendChatMessageFromButton(const QString& recipient, const QString& text) override {
    record("sendChatMessageFromButton", {recipient, text});
  }
  void displayPreviousMessage(const QString& title) override {
    record("displayPreviousMessage", {title});
  }
  void clearRecentIncomingMessagesMenu() override { record("clearRecentIncomingMessagesMenu"); }
  void heldBackMessagesNoticeClosed() override { record("heldBackMessagesNoticeClosed"); }
  void showAdditionalDestinationsWindow() override { record("showAdditionalDestinationsWindow"); }
  void showAdditionalRemoteDestinationsWindow() override {
    record("showAdditionalRemoteDestinationsWindow");
  }
  void showSSHTunnelWindow() override { record("showSSHTunnelWindow"); }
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
  bool hasDesktopOverlay() override { return hasOverlay; }
  void showDesktopDestinationsOverlay() override {
    overlayVisible = true;
    record("showDesktopDestinationsOverlay");
  }
  bool desktopOverlayVisible() override { return overlayVisible; }
  void dismissDesktopOverlay() override {
    overlayVisible = false;
    record("dismissDesktopOverlay");
  }
  void scheduleDesktopOverlayDismiss() override { record("scheduleDesktopOverlayDismiss"); }
  void cancelScheduledDesktopOverlayDismiss() override {
    record("cancelScheduledDesktopOverlayDismiss");
  }
  bool attachedWindowForDestinationsExists() override { return attachedWindow; }
  void showDestinationsInAttachedWindow() override { record("showDestinationsInAttachedWindow"); }
  void dismissDestinationsInAttachedWindow() override {
    record("dismissDestinationsInAttachedWindow");
  }
  void toggleDestinationsInAttachedWindow() override {
    record("toggleDestinationsInAttachedWindow");
  }
};

// The classic interface's window methods, recorded.
class FakeClassicHost final : public ClassicHost, public CallRecorder {
 public:
  void resetMessages() override { record("resetMessages"); }
  void stopQCRender() override { record("stopQCRender"); }
  void updateTransferDoneStatus() override { record("updateTransferDoneStatus"); }
  void changeStatusItem() override { record("changeStatusItem"); }
  void fadeOut() override { record("fadeOut"); }
  void fadeOutNow() override { record("fadeOutNow"); }
  void deselectAllRows() override { record("deselectAllRows"); }
  void showAvailableDestinationsAction(bool fromController) override {
    record("showAvailableDestinationsAction", {fromController});
  }
  void startFadeInAnimationTimer() override { record("startFadeInAnimationTimer"); }
  void showTooltipMessage(const QString& text) override { record("showTooltipMessage", {text}); }
  void showDragOverDestinationFAQ(QWidget* /*view*/) override {
    record("showDragOverDestinationFAQ");
  }
  void showNoDestinationsAlert() override { record("showNoDestinationsAlert"); }
  void showNoLocalDestinationsNotice() override { record("showNoLocalDestinationsNotice"); }
  void reaffirmChildWindows() override { record("reaffirmChildWindows"); }
  void startDropZoneCloseTimer() override { record("startDropZoneCloseTimer"); }
};

// A settings store in a fresh temporary folder.
struct TempSettings {
  QTemporaryDir dir;
  std::unique_ptr<Settings> settings =
      std::make_unique<Settings>(dir.path() + QStringLiteral("/settings.json"));
  Settings& operator*() { return *settings; }
  Settings* operator->() { return settings.get(); }
};

}  // namespace flicklet::test
