#include "engine/ports/nullservices.h"

#include "engine/ports/absentfeatures.h"
#include "engine/ports/browsershareservices.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/panelservices.h"
#include "engine/ports/securecopyservices.h"
#include "engine/ports/transferstatus.h"
#include "platform/alerts.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/soundplayer.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

class NullAlerts final : public AlertPresenter {
 public:
  void showAlert(const AlertRequest& /*request*/, Continuation /*done*/) override {}
};

class NullNotifier final : public UserNotifier {
 public:
  void postUserNotification(const QString& /*title*/, const QString& /*subtitle*/,
                            const QString& /*body*/, const QVariantMap& /*userInfo*/) override {}
  // False matches the empty post above: a caller that asks first learns that no notification will
  // appear.
  bool isAvailable() const override { return false; }
  void setClickHandler(ClickHandler /*handler*/) override {}
};

// A run without the cloud folder: nothing is copied, so nothing is reported
// as done.
class NullCloud final : public CloudPort {
 public:
  // The answer comes before this call returns, on the caller's thread, so the caller must be ready
  // for its finished callback to run inside its own call. The progress callback is not used, since
  // no byte is copied.
  void addItemToCloud(const QString& path, CopyObserver observer) override {
    qCWarning(lcEngine).noquote() << "no cloud folder in this run, not copied:" << path;
    // Either callback may be left unset by the caller, and calling an empty std::function throws
    // std::bad_function_call.
    if (observer.finished) {
      observer.finished(false);
    }
  }
  // Nothing can be pending here: each file was already answered with false inside addItemToCloud.
  void cancelCloudCopies() override {}
};

class NullSounds final : public SoundPlayer {
 public:
  void playSound(const QString& /*name*/) override {}
};

// A run without the desktop interface (headless runs, engine tests).
class NullDesktop final : public StatusItemPort,
                          public DropZonePort,
                          public DataWindowPort,
                          public ClassicWindowsPort,
                          public DestinationListPort,
                          public StatusMenuPort,
                          public MessageWindowsPort,
                          public AddingWindowsPort {
 public:
  // The methods follow the order of the base interfaces, one block for each. They are pure virtual
  // there, so a method added to one of those interfaces needs an override here too, or this class
  // becomes abstract and Impl no longer compiles.
  void resetStatusItem() override {}
  void displayMenuItemAlert(const QString& /*text*/) override {}
  void stopMenuItemAnimationTimer() override {}
  void setCancelMenuItemEnabled(bool /*enabled*/) override {}
  void signalRetry() override {}
  void setAlertVisible(bool /*visible*/) override {}
  void flashSuccessIndicator() override {}
  void flashCancelIndicator() override {}
  void peerDiscoveredPulse() override {}
  void setDarkModeOn(bool /*on*/) override {}
  void changeMenubarAppearanceManually() override {}
  void attachStatusItem(bool /*collapsed*/) override {}
  void repositionDropCatcher() override {}
  void startArchiveAnimationTimer() override {}
  void stopArchiveAnimationTimer() override {}

  void animateVortex() override {}
  void animateMouseInVortex() override {}
  void animateMouseInVortexNow() override {}
  void animateMouseOutVortex() override {}
  void flashIcon() override {}
  void stopVortexAnimationTimer() override {}
  void fadeOutDropZoneNowWithTimeout() override {}
  void fadeDropZone() override {}
  void startCloseTimer() override {}
  void cancelCloseTimer() override {}
  void setDropZoneWindowAlpha(double /*alpha*/) override {}
  // A fixed value, not the last one set: after setDropZoneWindowAlpha(1.0) this still returns 0.0.
  double dropZoneWindowAlpha() const override { return 0.0; }
  void resetAll() override {}
  void resetWindowLocation() override {}
  void saveDropZoneFrame(const QString& /*name*/) override {}

  void showDataWindow() override {}
  void stopDataWindowAnimation() override {}
  void fadeOutSlowly() override {}
  void resetDataWindowFadeout() override {}
  void unhideStuff() override {}
  void showToolTip(const QString& /*text*/) override {}
  void setCancelImageVisible(bool /*visible*/) override {}
  void setPercentDoneHidden(bool /*hidden*/) override {}
  void hideInfoWindowWithDelay() override {}
  void setDataWindowAlpha(double /*alpha*/) override {}
  void redrawTransferWindows() override {}

  // Agrees with the opacity of 0.0 below: both tell the engine that the destination list is not
  // showing.
  bool destinationsWindowContentHidden() const override { return true; }
  double destinationsWindowOpacity() const override { return 0.0; }
  void closeClassicWindows() override {}
  void fadeOut() override {}
  void fadeOutFast() override {}
  void fadeOutNow() override {}
  void fadeOutReallySlowly() override {}
  void fadeInDestinationsWindowNow() override {}
  void setDestinationWindowToAlphaZero() override {}
  void setDestinationWindowAlpha(double /*alpha*/) override {}
  void resizeDestinationsWindow() override {}
  void startFadeInAnimationTimer() override {}
  void hideStuff() override {}
  void changeWindowLevel() override {}

  void reloadDestinationTables() override {}
  void setDestinationTableEnabled(bool /*enabled*/) override {}
  void makeDestinationsTableFirstResponder() override {}
  void showAvailableDestinationsAction(bool /*fromController*/) override {}
  void showTooltipMessage(const QString& /*text*/) override {}
  // The interface lets this one be called from any thread; a body added here would have to keep to
  // that.
  void showNoLocalDestinationsNotice() override {}

  void setDestinationMenus(const QList<DestinationMenuItem>& /*clipboards*/,
                           const QList<DestinationMenuItem>& /*sendClipboards*/,
                           const QList<DestinationMenuItem>& /*sendMessages*/) override {}
  void setRecentIncomingMessages(const QStringList& /*titles*/) override {}

  void bringApplicationForward() override {}
  void showIncomingMessagePanel(const QString& /*fromSender*/, const QString& /*senderAddress*/,
                                const QString& /*text*/, bool /*showOpenURL*/,
                                bool /*showOpenPhone*/) override {}
  void orderOutIncomingMessagePanel() override {}
  void showHeldBackMessagesNotice(int /*count*/) override {}
  void showChatWindow(const QString& /*recipient*/, const QString& /*text*/) override {}
  void closeChatWindow() override {}

  void setManualDestinationIOSCheckboxOn(bool /*on*/) override {}
  void closeAdditionalDestinationsWindow() override {}
  void closeAdditionalRemoteDestinationsWindow() override {}
  void setRemoteValidationRunning(bool /*running*/) override {}
};

class NullOverlay final : public DesktopDestinationsOverlay {
 public:
  bool isVisible() const override { return false; }
  void updateServices(const QStringList& /*entries*/) override {}
  // Stays empty even after updateServices was given entries, so there is no row whose id could
  // index this list.
  QStringList serviceStrings() const override { return {}; }
  // The handlers in this block are not kept, so nothing they capture is held by the overlay and
  // none of them is ever called from here.
  void setOnSelectDestination(IdCallback /*callback*/) override {}
  void setOnDropDestination(DropCallback /*callback*/) override {}
  void setOnGetClipboard(IdCallback /*callback*/) override {}
  void setOnSendClipboard(IdCallback /*callback*/) override {}
  void setOnSendMessage(IdCallback /*callback*/) override {}
  void setOnRemoveDestination(IdCallback /*callback*/) override {}
  void setOnSelectBrowserDestination(IdCallback /*callback*/) override {}
  void setOnSearchingTapped(PlainCallback /*callback*/) override {}
  void showOverlayOnView(PanelAnchor /*anchor*/, int /*pinPref*/) override {}
  void showOverlayAtScreenPoint(QPointF /*point*/) override {}
  void dismiss() override {}
  void scheduleDismiss() override {}
  void cancelScheduledDismiss() override {}
};

class NullDropShelf final : public DropShelfService {
 public:
  void install() override {}
  void positionBelowStatusItemRect(QRectF /*rect*/) override {}
};

class NullBrowserShare final : public BrowserShareService {
 public:
  void presentWithFileURLs(const QStringList& /*paths*/) override {}
  void presentGlobalWithFileURLs(const QStringList& /*paths*/) override {}
};

class NullTunnelClient final : public TunnelClientService {
 public:
  void restoreOnLaunch() override {}
};

class NullSecureCopy final : public SecureCopyService {
 public:
  void beginSCPUpload(const QString& /*path*/, const QString& /*user*/, const QString& /*host*/,
                      const QString& /*remotePath*/) override {}
  void beginSCPUploadValidation(const QString& /*path*/, const QString& /*user*/,
                                const QString& /*host*/, const QString& /*remotePath*/) override {}
  // A setter despite its name: it takes the flag and returns nothing.
  void isValidation(bool /*validation*/) override {}
  void cancelSCPaction() override {}
  void cancelSCP() override {}
  void stopAuthProgressBarAnimation() override {}
  bool keychainStorePassword(const QString& /*service*/, const QString& /*account*/,
                             const QString& /*password*/) override {
    // Nothing was stored, and the caller must not believe that it was.
    return false;
  }
};

}  // namespace

struct NullServices::Impl {
  Settings settings{QString()};  // empty path: kept in memory only
  SystemClock clock;
  NullAlerts alerts;
  NullNotifier notifier;
  NullSounds sounds;
  TransferStatusModel status;
  NullDesktop desktop;
  AbsentFeatures absent;
  NullCloud cloud;
  NullOverlay overlay;
  NullDropShelf dropShelf;
  NullBrowserShare browserShare;
  NullTunnelClient tunnelClient;
  NullSecureCopy secureCopy;
};

NullServices::NullServices() : d(std::make_unique<Impl>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
NullServices::~NullServices() = default;

ControllerServices NullServices::complete(ControllerServices given) const {
  auto fill = [](auto*& member, auto* standIn) {
    if (member == nullptr) {
      member = standIn;
    }
  };
  fill(given.settings, &d->settings);
  fill(given.clock, &d->clock);
  fill(given.alerts, &d->alerts);
  fill(given.notifier, &d->notifier);
  fill(given.sounds, &d->sounds);
  // A reference, so that the fills below land in the set being returned.
  DesktopViews& views = given.desktop;
  fill(views.status, &d->status);
  // One object serves these eight views, but each pointer is tested by itself: a test that passes
  // only its own dropZone keeps it and gets NullDesktop for the other seven.
  fill(views.statusItem, &d->desktop);
  fill(views.dropZone, &d->desktop);
  fill(views.dataWindow, &d->desktop);
  fill(views.classicWindows, &d->desktop);
  fill(views.destinationList, &d->desktop);
  fill(views.statusMenu, &d->desktop);
  fill(views.messageWindows, &d->desktop);
  fill(views.addingWindows, &d->desktop);
  fill(views.preferences, &d->absent);
  fill(views.welcome, &d->absent);
  fill(views.recentTransfers, &d->absent);
  // Goes to NullCloud and not to the shared absent object, so that a sender waiting on its
  // observer hears that the copy failed.
  fill(views.cloud, &d->cloud);
  fill(views.destinationPanels, &d->absent);
  fill(views.updateCheck, &d->absent);
  fill(views.incomingFilePanel, &d->absent);
  fill(views.notificationPermission, &d->absent);
  fill(views.vortexRender, &d->absent);
  fill(given.overlay, &d->overlay);
  fill(given.dropShelf, &d->dropShelf);
  fill(given.browserShare, &d->browserShare);
  fill(given.tunnelClient, &d->tunnelClient);
  fill(given.secureCopy, &d->secureCopy);
  // A pointer added to ControllerServices or DesktopViews needs its own fill line above, or it is
  // returned as null when the caller leaves it out.
  return given;
}

}  // namespace flicklet
