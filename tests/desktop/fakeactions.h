/*
 * Stands in for the controller and the classic interface in the desktop tests. State queries and
 * setters work on plain fields that tests read and write directly, while commands are noted by
 * name and arguments through CallRecorder and mostly do nothing else. A test fills the fields,
 * lets the view act, then checks the fields or asks for counts and last arguments. TempSettings
 * adds a settings store that lives as long as the test's fixture.
 */
#pragma once

#include <QTemporaryDir>

#include <memory>

#include "callrecorder.h"
#include "desktop/classichost.h"
#include "desktop/desktopactions.h"
#include "engine/controllerstate.h"
#include "platform/settings.h"

namespace flicklet::test {

// The controller as the desktop sees it: its queries and commands kept in
// the controller's own field groups here, and every entry point recorded.
class FakeDesktopActions final : public DesktopActions, public CallRecorder {
 public:
  // These four groups are the fake's whole controller state. Access to them leaves no record, so a
  // test checks the field itself and not a call count.
  PeersAndDestinations peersState;
  TransferState transferState;
  InterfaceState uiState;
  HandedInFiles handedInState;
  // What acceptDrop returns, so a test can play a drop that the controller turns down.
  bool dropAnswer = true;
  bool hasOverlay = true;
  // Follows the show and dismiss calls below, and a test may also set it at the start.
  bool overlayVisible = false;
  // Changed by tests alone: showing, dismissing or toggling the attached window is recorded but
  // leaves this as it is.
  bool attachedWindow = false;
  double writeProgress = 0.0;

  QStringList destinationRows() override { return peersState.discoveredServices; }
  QStringList manualDestinations() override { return peersState.additionalDestinations; }
  // Replaces both lists at once and keeps nothing of the old ones, so an empty list clears its
  // side.
  void replaceDestinations(const QStringList& rows, const QStringList& manual) override {
    peersState.discoveredServices = rows;
    peersState.additionalDestinations = manual;
  }
  void setLongestUsernameSize(QSizeF size) override { peersState.sizeOfLongestUsername = size; }
  bool transferInProgress() override { return transferState.transferInProgress; }
  bool floatsForTransfer() override { return transferState.FLActive; }
  void setPreserveResourceForks(bool preserve) override {
    transferState.preserveResourceForks = preserve;
  }
  void setPercentDoneValue(int percent) override { transferState.percentDoneValue = percent; }
  // Reads the same flag that setAnimationInProgress writes, so a value stored by the code under
  // test shows up in the test's uiState, and the other way round.
  bool animationInProgress() override { return uiState.inProgress; }
  void setAnimationInProgress(bool inProgress) override { uiState.inProgress = inProgress; }
  float animationFrame() override { return uiState.animationFrame; }
  void setAnimationFrame(float frame) override { uiState.animationFrame = frame; }
  bool keepDestinationWindowVisible() override { return uiState.keepDestinationWindowVisible; }
  bool delayedFadeoutPending() override {
    // The pointer is null until a timer has been handed over, so it is tested first. A timer that
    // is held but no longer active does not count as pending.
    return uiState.delayedFadeoutTimer && uiState.delayedFadeoutTimer->isActive();
  }
  void setDelayedFadeoutTimer(std::unique_ptr<ClockTimer> timer) override {
    // Takes ownership. The timer held before is destroyed by the assignment, and passing null just
    // lets it go.
    uiState.delayedFadeoutTimer = std::move(timer);
  }
  void setHideInfoWindowTimer(std::unique_ptr<ClockTimer> timer) override {
    // Owned in the same way, but no query here asks about it, so a test looks at uiState.
    uiState.hideInfoWindowTimer = std::move(timer);
  }
  bool contextualMenu() override { return handedInState.contextualMenu; }
  void setContextualMenu(bool shown) override { handedInState.contextualMenu = shown; }
  bool releaseContextualMenu() override { return handedInState.releaseContextualMenu; }
  void setReleaseContextualMenu(bool release) override {
    handedInState.releaseContextualMenu = release;
  }
  // Returned by value, so a list fetched earlier keeps its paths after clearServicesFiles().
  QStringList servicesFiles() override { return handedInState.servicesFilesArray; }
  void clearServicesFiles() override { handedInState.servicesFilesArray.clear(); }

  void sendFilesFromServiceMenu(const QStringList& paths, int index) override {
    record("sendFilesFromServiceMenu", {paths, index});
  }
  bool acceptDrop(const QStringList& paths, int row) override {
    // Recorded before answering, so a drop that is turned down counts too. The arguments keep the
    // order of the parameters: a drop of paths on row 0 compares equal to the list {paths, 0}.
    record("acceptDrop", {paths, row});
    return dropAnswer;
  }
  // Leaves transferInProgress alone. A test that needs the transfer to be over has to clear that
  // field itself.
  void cancelTransfer() override { record("cancelTransfer"); }
  void finishUp() override { record("finishUp"); }
  // A query, so it is not recorded; tests set writeProgress to move it.
  double currentWriteProgress() override { return writeProgress; }
  void getClipboardFromHost(const QString& host) override {
    record("getClipboardFromHost", {host});
  }
  void sendClipboardToHost(const QString& host) override { record("sendClipboardToHost", {host}); }
  // The rows in peersState keep their order, as no sorting takes place here.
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
    // The flag changes along with the record, so overlay code that asks for visibility straight
    // afterwards gets the new state.
    overlayVisible = true;
    record("showDesktopDestinationsOverlay");
  }
  bool desktopOverlayVisible() override { return overlayVisible; }
  void dismissDesktopOverlay() override {
    overlayVisible = false;
    record("dismissDesktopOverlay");
  }
  // No timer stands behind this. The overlay stays visible until dismissDesktopOverlay() is
  // called, and a test checks just that the request was made.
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
  // Like the rest of this class it records and does nothing more, so a window change seen in a
  // test was made by the view under test.
  void resetMessages() override { record("resetMessages"); }
  void stopQCRender() override { record("stopQCRender"); }
  void updateTransferDoneStatus() override { record("updateTransferDoneStatus"); }
  void changeStatusItem() override { record("changeStatusItem"); }
  void fadeOut() override { record("fadeOut"); }
  void fadeOutNow() override { record("fadeOutNow"); }
  void deselectAllRows() override { record("deselectAllRows"); }
  // The flag is recorded too, which lets a test tell the two kinds of request apart.
  void showAvailableDestinationsAction(bool fromController) override {
    record("showAvailableDestinationsAction", {fromController});
  }
  void startFadeInAnimationTimer() override { record("startFadeInAnimationTimer"); }
  void showTooltipMessage(const QString& text) override { record("showTooltipMessage", {text}); }
  // The widget is left out of the record, so a test can count these calls but not see which view
  // they came from.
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
  // Declared before the store because the store's path is made from it. Destruction runs the other
  // way, so the store is gone before the folder is removed.
  QTemporaryDir dir;
  // The folder is new and has no settings file yet, so each test starts without stored keys. A
  // view's handling of absent settings can be tested without preparation.
  std::unique_ptr<Settings> settings =
      std::make_unique<Settings>(dir.path() + QStringLiteral("/settings.json"));
  // Gives the reference that constructors want, as in *settings. It stays valid as long as this
  // struct lives.
  Settings& operator*() { return *settings; }
  // Lets tests write settings->set(...) as if they held the store itself.
  Settings* operator->() { return settings.get(); }
};

}  // namespace flicklet::test
