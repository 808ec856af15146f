/*
 * Stands in for the interface around the engine: methods that ask for an action append their name
 * and arguments to the CallRecorder list, while const queries answer from public fields and leave
 * no record. A test sets those fields, hands the fakes to the engine, runs a scenario, then reads
 * calls() or the kept values. No window, timer, upload or copy stands behind a call, so the test
 * itself must fire whatever would follow from one. RecordingDesktop also listens to the transfer
 * status model, which puts status updates and view calls into one sequence.
 */
#pragma once

#include "callrecorder.h"
#include "engine/ports/browsershareservices.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/panelservices.h"
#include "engine/ports/securecopyservices.h"
#include "engine/ports/transferstatus.h"

namespace flicklet::test {

// Recording fakes of the services the engine calls in the panels, browser
// sharing, secure copy and desktop layers. Callbacks the engine installs are
// kept so a test can fire them as the real panel would.
class RecordingOverlay final : public DesktopDestinationsOverlay, public CallRecorder {
 public:
  // Follows the show calls and dismiss(); a test may also set it beforehand to start with an open
  // overlay.
  bool visible = false;
  // Each slot holds what its setter was last given, and a later call replaces it. They are empty
  // until the engine has installed its callbacks, so fire them after that.
  IdCallback onSelectDestination, onGetClipboard, onSendClipboard, onSendMessage,
      onRemoveDestination, onSelectBrowserDestination;
  DropCallback onDropDestination;
  PlainCallback onSearchingTapped;

  bool isVisible() const override { return visible; }
  QStringList entries;
  // The whole list is recorded as one argument: for two entries, args has size 1 and
  // args.value(0).toStringList() gives both. The copy in entries is what serviceStrings() returns,
  // so the engine reads back what it last wrote.
  void updateServices(const QStringList& given) override {
    entries = given;
    record("updateServices", {given});
  }
  QStringList serviceStrings() const override { return entries; }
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
  // The anchor is recorded as an int, so a test has to compare args.value(0) with the enumerator
  // cast to int.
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
  // Leaves visible as it is, since no delay runs here; a test that needs the overlay gone calls
  // dismiss() or clears the field.
  void scheduleDismiss() override { record("scheduleDismiss"); }
  void cancelScheduledDismiss() override { record("cancelScheduledDismiss"); }

 private:
  // Shared by the setters above. The record says just whether a callback was given (true) or taken
  // away with an empty one (false); the callback itself goes into the slot.
  template <typename F>
  void keep(const char* name, F& slot, F callback) {
    // Must come before the move, which would leave the callback in an unspecified state.
    record(name, {static_cast<bool>(callback)});
    slot = std::move(callback);
  }
};

// Records the placement requests without keeping a position; the rectangle is read back with
// args.value(0).toRectF().
class RecordingDropShelf final : public DropShelfService, public CallRecorder {
 public:
  void install() override { record("install"); }
  void positionBelowStatusItemRect(QRectF rect) override {
    record("positionBelowStatusItemRect", {rect});
  }
};

// The two ways of presenting are recorded under different names, so a test can tell which one the
// engine chose. Each record holds the paths as a single list argument.
class RecordingBrowserShare final : public BrowserShareService, public CallRecorder {
 public:
  void presentWithFileURLs(const QStringList& paths) override {
    record("presentWithFileURLs", {paths});
  }
  void presentGlobalWithFileURLs(const QStringList& paths) override {
    record("presentGlobalWithFileURLs", {paths});
  }
};

// Restores nothing; count("restoreOnLaunch") tells how often the engine asked.
class RecordingTunnelClient final : public TunnelClientService, public CallRecorder {
 public:
  void restoreOnLaunch() override { record("restoreOnLaunch"); }
};

// No upload or validation runs and no result comes back, so a test must report the outcome to the
// engine itself. The begin calls record path, user, host and remote path in that order, which
// makes args.value(2) the host.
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
  // An instruction with a flag rather than a query, in spite of its name, so it is recorded like
  // the others.
  void isValidation(bool validation) override { record("isValidation", {validation}); }
  void cancelSCPaction() override { record("cancelSCPaction"); }
  void cancelSCP() override { record("cancelSCP"); }
  void stopAuthProgressBarAnimation() override { record("stopAuthProgressBarAnimation"); }
  // The password is recorded so tests can check it went to the keychain and
  // nowhere else; fakes never log it.
  bool keychainStorePassword(const QString& service, const QString& account,
                             const QString& password) override {
    // Recorded before the answer is given, so a refused password appears in the list too.
    record("keychainStorePassword", {service, account, password});
    return keychainAccepts;
  }
  // Set to false to make the engine take the path for a password that could not be stored.
  bool keychainAccepts = true;
};

// The whole interface as the engine sees it: every view recorded in one
// list (so a test can check the order of calls across views), and every
// update of the transfer status recorded under the field it set ("phase",
// "label", "progress", "peer", "message", "files", "percentDone").
class RecordingDesktop final : public StatusItemPort,
                               public DropZonePort,
                               public DataWindowPort,
                               public ClassicWindowsPort,
                               public DestinationListPort,
                               public StatusMenuPort,
                               public MessageWindowsPort,
                               public AddingWindowsPort,
                               public PreferencesWindowPort,
                               public WelcomeWindowPort,
                               public RecentTransfersPort,
                               public CloudPort,
                               public DestinationPanelsPort,
                               public UpdateCheckPort,
                               public IncomingFilePanelPort,
                               public NotificationPermissionPort,
                               public VortexRenderPort,
                               public CallRecorder {
 public:
  // The lambdas run directly inside the model's emission, so an update is recorded at the moment
  // it is published, between the view calls made before and after it. They capture this without a
  // context object, which works because status is a member and its connections end with it.
  RecordingDesktop() {
    QObject::connect(&status, &TransferStatusModel::changed,
                     [this](const TransferStatus& s, TransferStatusModel::Part part) {
                       switch (part) {
                         case TransferStatusModel::Part::Phase:
                           // phases() and phaseAfter() look for this name and cast the first
                           // argument back, so the three places must change together.
                           record("phase", {static_cast<int>(s.phase)});
                           break;
                         case TransferStatusModel::Part::Label:
                           // A missing label is recorded as an invalid QVariant, still one
                           // argument. That keeps it apart from an empty label, whose QVariant is
                           // valid.
                           record("label", {s.label ? QVariant(*s.label) : QVariant()});
                           break;
                         case TransferStatusModel::Part::Progress:
                           record("progress", {s.progress});
                           break;
                         // Takes whatever part has no case above, so a further part sent through
                         // this signal needs its own case to avoid being recorded as a peer.
                         default:
                           record("peer", {s.peer});
                           break;
                       }
                     });
    QObject::connect(&status, &TransferStatusModel::linesChanged,
                     [this](const DataWindowLines& lines, TransferStatusModel::Part part) {
                       switch (part) {
                         case TransferStatusModel::Part::Message:
                           record("message", {lines.message});
                           break;
                         case TransferStatusModel::Part::Files:
                           record("files", {lines.files});
                           break;
                         // As with the peer, this is the fallback: a part other than Message or
                         // Files is recorded as the percentage.
                         default:
                           record("percentDone", {lines.percentDone});
                           break;
                       }
                     });
  }

  // The phases published, in order.
  QList<TransferPhase> phases() const {
    // Repeated phases are kept, so publishing the same one twice gives two entries. After
    // clearCalls() the list starts again from empty.
    QList<TransferPhase> result;
    for (const auto& call : callsNamed(QStringLiteral("phase"))) {
      result << static_cast<TransferPhase>(call.args.value(0).toInt());
    }
    return result;
  }
  // The phase published next after the first call of `name`; nullopt when
  // none follows it.
  std::optional<TransferPhase> phaseAfter(const QString& name) const {
    // For the calls phase 1, fadeOut, phase 2, fadeOut, phase 3, asking for fadeOut gives phase 2:
    // seen stays true from the first match on, and later calls of that name change nothing.
    bool seen = false;
    for (const auto& call : calls()) {
      // Updated before the phase check, so asking for "phase" itself returns the first phase
      // recorded.
      seen = seen || call.name == name;
      if (seen && call.name == QLatin1String("phase")) {
        return static_cast<TransferPhase>(call.args.value(0).toInt());
      }
    }
    return std::nullopt;
  }

  // The status the engine publishes to, and every view pointing here.
  TransferStatusModel status;
  // One pointer to the status model, then this once for each of the seventeen interfaces,
  // converted to the type its position expects. A new interface needs both a base class and
  // another entry here. The pointers are good for as long as this object lives.
  DesktopViews views() {
    return DesktopViews{&status, this, this, this, this, this, this, this, this,
                        this,    this, this, this, this, this, this, this, this};
  }

  // These fields down to recentTitles are the answers the engine gets from the const queries. The
  // test sets them; no recorded call changes them.
  bool contentHidden = false;
  double opacity = 1.0;
  // Stays at its value when the engine sets an alpha: after setDropZoneWindowAlpha(0.5),
  // dropZoneWindowAlpha() still gives 0.2 unless the test changes this field.
  double dropZoneAlpha = 0.2;
  bool popoverVisible = false;
  bool attachedWindow = false;
  // Starts as nullopt, which the engine can tell from a list that is present but empty.
  std::optional<QStringList> recentTitles;
  // The observers of the copies handed to the cloud folder, in order.
  QList<CopyObserver> cloudCopies;
  // The menus from the last setDestinationMenus() call; an earlier set is overwritten.
  QList<DestinationMenuItem> clipboardsMenu, sendClipboardsMenu, sendMessagesMenu;

  // The status item.
  void resetStatusItem() override { record("resetStatusItem"); }
  void displayMenuItemAlert(const QString& text) override {
    record("displayMenuItemAlert", {text});
  }
  void stopMenuItemAnimationTimer() override { record("stopMenuItemAnimationTimer"); }
  void setCancelMenuItemEnabled(bool enabled) override {
    record("setCancelMenuItemEnabled", {enabled});
  }
  void signalRetry() override { record("signalRetry"); }
  void setAlertVisible(bool visible) override { record("setAlertVisible", {visible}); }
  void flashSuccessIndicator() override { record("flashSuccessIndicator"); }
  void flashCancelIndicator() override { record("flashCancelIndicator"); }
  void peerDiscoveredPulse() override { record("peerDiscoveredPulse"); }
  void setDarkModeOn(bool on) override { record("setDarkModeOn", {on}); }
  void changeMenubarAppearanceManually() override { record("changeMenubarAppearanceManually"); }
  void attachStatusItem(bool collapsed) override { record("attachStatusItem", {collapsed}); }
  void repositionDropCatcher() override { record("repositionDropCatcher"); }
  // No animation follows; whether a start was matched by a stop shows in the order and number of
  // the two records.
  void startArchiveAnimationTimer() override { record("startArchiveAnimationTimer"); }
  void stopArchiveAnimationTimer() override { record("stopArchiveAnimationTimer"); }

  // The drop zone.
  void animateVortex() override { record("animateVortex"); }
  void animateMouseInVortex() override { record("animateMouseInVortex"); }
  void animateMouseInVortexNow() override { record("animateMouseInVortexNow"); }
  void animateMouseOutVortex() override { record("animateMouseOutVortex"); }
  void flashIcon() override { record("flashIcon"); }
  void stopVortexAnimationTimer() override { record("stopVortexAnimationTimer"); }
  void fadeOutDropZoneNowWithTimeout() override { record("fadeOutDropZoneNowWithTimeout"); }
  void fadeDropZone() override { record("fadeDropZone"); }
  // Nothing closes later by itself. A test sees a pending close as a startCloseTimer record
  // without a cancelCloseTimer after it.
  void startCloseTimer() override { record("startCloseTimer"); }
  void cancelCloseTimer() override { record("cancelCloseTimer"); }
  void setDropZoneWindowAlpha(double alpha) override { record("setDropZoneWindowAlpha", {alpha}); }
  double dropZoneWindowAlpha() const override { return dropZoneAlpha; }
  void resetAll() override { record("resetAll"); }
  void resetWindowLocation() override { record("resetWindowLocation"); }
  void saveDropZoneFrame(const QString& name) override { record("saveDropZoneFrame", {name}); }

  // The data window.
  void showDataWindow() override { record("showDataWindow"); }
  void stopDataWindowAnimation() override { record("stopDataWindowAnimation"); }
  void fadeOutSlowly() override { record("fadeOutSlowly"); }
  void resetDataWindowFadeout() override { record("resetDataWindowFadeout"); }
  void unhideStuff() override { record("unhideStuff"); }
  void showToolTip(const QString& text) override { record("showToolTip", {text}); }
  void setCancelImageVisible(bool visible) override { record("setCancelImageVisible", {visible}); }
  void setPercentDoneHidden(bool hidden) override { record("setPercentDoneHidden", {hidden}); }
  void hideInfoWindowWithDelay() override { record("hideInfoWindowWithDelay"); }
  void setDataWindowAlpha(double alpha) override { record("setDataWindowAlpha", {alpha}); }
  void redrawTransferWindows() override { record("redrawTransferWindows"); }

  // The classic list's windows.
  bool destinationsWindowContentHidden() const override { return contentHidden; }
  double destinationsWindowOpacity() const override { return opacity; }
  void closeClassicWindows() override { record("closeClassicWindows"); }
  void fadeOut() override { record("fadeOut"); }
  void fadeOutFast() override { record("fadeOutFast"); }
  void fadeOutNow() override { record("fadeOutNow"); }
  void fadeOutReallySlowly() override { record("fadeOutReallySlowly"); }
  void fadeInDestinationsWindowNow() override { record("fadeInDestinationsWindowNow"); }
  void setDestinationWindowToAlphaZero() override { record("setDestinationWindowToAlphaZero"); }
  // Recorded under a name of its own, apart from setDestinationWindowToAlphaZero(), so a check for
  // a hidden window has to look for the call the engine really makes. The opacity field is left
  // alone.
  void setDestinationWindowAlpha(double alpha) override {
    record("setDestinationWindowAlpha", {alpha});
  }
  void resizeDestinationsWindow() override { record("resizeDestinationsWindow"); }
  void startFadeInAnimationTimer() override { record("startFadeInAnimationTimer"); }
  void hideStuff() override { record("hideStuff"); }
  void changeWindowLevel() override { record("changeWindowLevel"); }

  // The classic list's table.
  void reloadDestinationTables() override { record("reloadDestinationTables"); }
  void setDestinationTableEnabled(bool enabled) override {
    record("setDestinationTableEnabled", {enabled});
  }
  void makeDestinationsTableFirstResponder() override {
    record("makeDestinationsTableFirstResponder");
  }
  void showAvailableDestinationsAction(bool fromController) override {
    record("showAvailableDestinationsAction", {fromController});
  }
  void showTooltipMessage(const QString& text) override { record("showTooltipMessage", {text}); }
  void showNoLocalDestinationsNotice() override { record("showNoLocalDestinationsNotice"); }

  // The status menu.
  void setDestinationMenus(const QList<DestinationMenuItem>& clipboards,
                           const QList<DestinationMenuItem>& sendClipboards,
                           const QList<DestinationMenuItem>& sendMessages) override {
    // The items are kept in typed fields and the record has no arguments, so check the contents
    // here and the timing of the call in calls().
    clipboardsMenu = clipboards;
    sendClipboardsMenu = sendClipboards;
    sendMessagesMenu = sendMessages;
    record("setDestinationMenus");
  }
  // The titles form one list argument, so an empty menu is recorded as one empty list and not as a
  // call without arguments.
  void setRecentIncomingMessages(const QStringList& titles) override {
    record("setRecentIncomingMessages", {titles});
  }

  // The message windows.
  void bringApplicationForward() override { record("bringApplicationForward"); }
  void showIncomingMessagePanel(const QString& fromSender, const QString& senderAddress,
                                const QString& text, bool showOpenURL,
                                bool showOpenPhone) override {
    // The arguments keep the parameter order: sender, address and text at 0 to 2, then the flags
    // for opening a URL and a phone number at 3 and 4.
    record("showIncomingMessagePanel",
           {fromSender, senderAddress, text, showOpenURL, showOpenPhone});
  }
  void orderOutIncomingMessagePanel() override { record("orderOutIncomingMessagePanel"); }
  void showHeldBackMessagesNotice(int count) override {
    // The count is a value the engine passed, unrelated to the recorder's own count(name), which
    // tells how often this notice was shown.
    record("showHeldBackMessagesNotice", {count});
  }
  void showChatWindow(const QString& recipient, const QString& text) override {
    record("showChatWindow", {recipient, text});
  }
  void closeChatWindow() override { record("closeChatWindow"); }

  // The adding windows.
  void setManualDestinationIOSCheckboxOn(bool on) override {
    record("setManualDestinationIOSCheckboxOn", {on});
  }
  void closeAdditionalDestinationsWindow() override { record("closeAdditionalDestinationsWindow"); }
  void closeAdditionalRemoteDestinationsWindow() override {
    record("closeAdditionalRemoteDestinationsWindow");
  }
  // Start and end share one name, so a finished validation shows as a record with true followed by
  // one with false.
  void setRemoteValidationRunning(bool running) override {
    record("setRemoteValidationRunning", {running});
  }

  // The parts not built yet.
  void bringPrefsWindowToFront() override { record("bringPrefsWindowToFront"); }
  void setClipboardRequestCheckboxOn(bool on) override {
    record("setClipboardRequestCheckboxOn", {on});
  }
  void setVersionLabels(const QString& prefs, const QString& version) override {
    record("setVersionLabels", {prefs, version});
  }
  void firstLaunchSettings() override { record("firstLaunchSettings"); }
  void showWelcomeWindow() override { record("showWelcomeWindow"); }
  void fadeOutWelcomeWindow() override { record("fadeOutWelcomeWindow"); }
  void showFAQWindow() override { record("showFAQWindow"); }
  void startIdleCountdown() override { record("startIdleCountdown"); }
  // The flag at args.value(1) separates a sent file (true) from a received one (false).
  void addToRecentTransfers(const QString& path, bool sent) override {
    record("addToRecentTransfers", {path, sent});
  }
  // Does not fill recentTitles, so recentIncomingFileTitles() goes on returning what the test set.
  void restoreRecentFiles(const QStringList& titles) override {
    record("restoreRecentFiles", {titles});
  }
  std::optional<QStringList> recentIncomingFileTitles() const override { return recentTitles; }
  // Copies nothing. The observer is kept so that the test can report progress or an end to the
  // engine in place of the cloud folder.
  void addItemToCloud(const QString& path, CopyObserver observer) override {
    record("addItemToCloud", {path});
    // Appended together with the record, so the first addItemToCloud record belongs to
    // cloudCopies[0], the second to cloudCopies[1]. clearCalls() empties just the records and
    // breaks that pairing.
    cloudCopies.append(std::move(observer));
  }
  // The observers stay in cloudCopies, which lets a test fire one after the cancel and see how the
  // engine takes a late report.
  void cancelCloudCopies() override { record("cancelCloudCopies"); }
  bool popoverIsVisible() const override { return popoverVisible; }
  // Unlike the overlay's updateServices(), this keeps no copy in a field; read the entries with
  // lastArgs("updatePopoverServices").
  void updatePopoverServices(const QStringList& entries) override {
    record("updatePopoverServices", {entries});
  }
  bool attachedDestinationsWindowExists() const override { return attachedWindow; }
  // attachedWindow keeps its value, so the engine goes on seeing an attached window until the test
  // clears the field.
  void dismissDestinationsInAttachedWindow() override {
    record("dismissDestinationsInAttachedWindow");
  }
  void deselectClickedDestinationRow() override { record("deselectClickedDestinationRow"); }
  void addCheckForUpdatesMenuItem(const QString& title) override {
    record("addCheckForUpdatesMenuItem", {title});
  }
  void showIncomingFileNotificationPanel(const QString& file, const QString& from) override {
    record("showIncomingFileNotificationPanel", {file, from});
  }
  void orderOutIncomingFileNotificationPanel() override {
    record("orderOutIncomingFileNotificationPanel");
  }
  void checkNotificationAuthAndPromptIfDenied() override {
    record("checkNotificationAuthAndPromptIfDenied");
  }
  void startVortex(bool colorShift) override { record("startVortex", {colorShift}); }
  void stopVortex() override { record("stopVortex"); }
  // The state is recorded as an int, as the overlay's anchor is, and has to be cast for a
  // comparison.
  void startRenderWithState(VortexRenderState state) override {
    record("startRenderWithState", {static_cast<int>(state)});
  }
};

}  // namespace flicklet::test
