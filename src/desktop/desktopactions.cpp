/*
 * Passes what the desktop views ask for on to one dealWithTheData controller: state is read and
 * written directly in its parts, and actions call its methods. controller() finds that object anew
 * for each call, so little state is kept here. The other methods deal with windows. Two dialogs
 * for adding destinations are made at first use and owned here, while the welcome window, the
 * overlay, the panel bridge and the tunnel callback may be unset, and each use checks for that
 * first.
 */
#include "desktop/desktopactions.h"

#include <QGuiApplication>
#include <QScreen>

#include "desktop/adddestinationdialog.h"
#include "desktop/addremotedestinationdialog.h"
#include "desktop/welcomewindow.h"
#include "engine/dealwiththedata.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/panelservices.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

// Leaves a debug line in place of the action; the attached-window methods use it when no panel
// bridge is set.
void notYetWired(const char* name) {
  qCDebug(lcDesktop, "%s: not available in this build", name);
}

// Centred on the main screen, then in front and key.
void presentCentred(QDialog& window) {
  // The size must be settled first, because the centring below works from it. Only size and place
  // are set here; the callers follow with present().
  window.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame's rectangle includes the title bar and borders, and move() places the frame's
    // corner, so the window is centred as the user sees it. Without a screen it stays where it is.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

}  // namespace

// A null controller is allowed and means the shared instance.
ControllerDesktopActions::ControllerDesktopActions(dealWithTheData* controller)
    : m_controller(controller) {}

ControllerDesktopActions::~ControllerDesktopActions() = default;

// The choice is made at each call and not in the constructor, so the shared instance is not needed
// until the first use. It must not be null by then, as it is dereferenced at once.
dealWithTheData& ControllerDesktopActions::controller() {
  return m_controller != nullptr ? *m_controller : *dealWithTheData::sharedInstance();
}

// The caller gets a copy, so editing it changes nothing in the controller; replaceDestinations()
// writes lists back.
QStringList ControllerDesktopActions::destinationRows() {
  return controller().peers.discoveredServices;
}

QStringList ControllerDesktopActions::manualDestinations() {
  return controller().peers.additionalDestinations;
}

// Both lists are overwritten whole, without merging or sorting, so the caller must pass complete
// ones. sortDestinations() is a separate call.
void ControllerDesktopActions::replaceDestinations(const QStringList& rows,
                                                   const QStringList& manual) {
  PeersAndDestinations& peers = controller().peers;
  peers.discoveredServices = rows;
  peers.additionalDestinations = manual;
}

void ControllerDesktopActions::setLongestUsernameSize(QSizeF size) {
  controller().peers.sizeOfLongestUsername = size;
}

bool ControllerDesktopActions::transferInProgress() {
  return controller().transfer.transferInProgress;
}

bool ControllerDesktopActions::floatsForTransfer() {
  return controller().send.FLActive;
}

void ControllerDesktopActions::setPreserveResourceForks(bool preserve) {
  controller().send.preserveResourceForks = preserve;
}

void ControllerDesktopActions::setPercentDoneValue(int percent) {
  controller().receive.percentDoneValue = percent;
}

bool ControllerDesktopActions::animationInProgress() {
  return controller().ui.inProgress;
}

void ControllerDesktopActions::setAnimationInProgress(bool inProgress) {
  controller().ui.inProgress = inProgress;
}

float ControllerDesktopActions::animationFrame() {
  return controller().ui.animationFrame;
}

void ControllerDesktopActions::setAnimationFrame(float frame) {
  controller().ui.animationFrame = frame;
}

bool ControllerDesktopActions::keepDestinationWindowVisible() {
  return controller().ui.keepDestinationWindowVisible;
}

// A handle may still hold a timer that is no longer running, so existence alone does not count as
// pending.
bool ControllerDesktopActions::delayedFadeoutPending() {
  const TimerHandle& timer = controller().ui.delayedFadeoutTimer;
  return timer && timer->isActive();
}

// Ownership passes to the controller, and the caller's pointer is empty afterwards.
void ControllerDesktopActions::setDelayedFadeoutTimer(std::unique_ptr<ClockTimer> timer) {
  controller().ui.delayedFadeoutTimer = std::move(timer);
}

void ControllerDesktopActions::setHideInfoWindowTimer(std::unique_ptr<ClockTimer> timer) {
  controller().ui.hideInfoWindowTimer = std::move(timer);
}

bool ControllerDesktopActions::contextualMenu() {
  return controller().handedIn.contextualMenu;
}

void ControllerDesktopActions::setContextualMenu(bool shown) {
  controller().handedIn.contextualMenu = shown;
}

bool ControllerDesktopActions::releaseContextualMenu() {
  return controller().handedIn.releaseContextualMenu;
}

void ControllerDesktopActions::setReleaseContextualMenu(bool release) {
  controller().handedIn.releaseContextualMenu = release;
}

// This is a copy too, so a list fetched before clearServicesFiles() keeps its paths after the
// clearing.
QStringList ControllerDesktopActions::servicesFiles() {
  return controller().handedIn.servicesFilesArray;
}

void ControllerDesktopActions::clearServicesFiles() {
  controller().handedIn.servicesFilesArray.clear();
}

void ControllerDesktopActions::sendFilesFromServiceMenu(const QStringList& paths,
                                                        int clickedIndex) {
  controller().sendFilesFromServiceMenu(paths, clickedIndex);
}

bool ControllerDesktopActions::acceptDrop(const QStringList& paths, int row) {
  return controller().tableViewAcceptDrop(paths, row);
}

void ControllerDesktopActions::cancelTransfer() {
  controller().cancelTransfer();
}

void ControllerDesktopActions::finishUp() {
  controller().finishUp();
}

// The result is 0.0 both without a socket and without a write under way, so a caller cannot tell
// these from a write that has just begun. The fraction is asked for only while a write is active.
double ControllerDesktopActions::currentWriteProgress() {
  AsyncSocket* socket = controller().connections.mySocket;
  if (socket == nullptr) {
    return 0.0;
  }
  const WriteProgress progress = socket->progressOfCurrentWrite();
  return progress.active ? progress.fraction() : 0.0;
}

void ControllerDesktopActions::getClipboardFromHost(const QString& host) {
  controller().getClipboardFromHost(host);
}

void ControllerDesktopActions::sendClipboardToHost(const QString& host) {
  controller().sendClipboardToHost(host);
}

void ControllerDesktopActions::sortDestinations() {
  controller().sortDestinations();
}

void ControllerDesktopActions::rescanRendezvous() {
  controller().rescanRendezvous();
}

void ControllerDesktopActions::dragActive() {
  controller().dragActive();
}

void ControllerDesktopActions::dragInactive() {
  controller().dragInactive();
}

void ControllerDesktopActions::checkForWelcomeWindow() {
  controller().checkForWelcomeWindow();
}

// Without a welcome window there is nothing to hide. checkForWelcomeWindow() differs in going to
// the controller, whether or not the window is set here.
void ControllerDesktopActions::hideWelcomeWindow() {
  if (m_welcome != nullptr) {
    m_welcome->hideWelcomeWindow();
  }
}

void ControllerDesktopActions::showFAQWindow() {
  if (m_welcome != nullptr) {
    m_welcome->showFAQWindow();
  }
}

void ControllerDesktopActions::openChatComposer(const QString& recipientHost) {
  // The recipient is recorded before the window opens, so whatever runs during the opening already
  // finds it. The services must have messageWindows set by this time.
  controller().chat.chatRecipient = recipientHost;
  controller().services().desktop.messageWindows->showChatWindow(recipientHost, QString());
}

void ControllerDesktopActions::getClipboardFromMenu(const QString& title) {
  controller().getClipboardFromMenu(title);
}

void ControllerDesktopActions::sendClipboardFromMenu(const QString& title) {
  controller().sendClipboardFromMenu(title);
}

void ControllerDesktopActions::sendMessageFromMenu(const QString& title) {
  controller().sendMessageFromMenu(title);
}

void ControllerDesktopActions::sendChatMessageFromButton(const QString& recipient,
                                                         const QString& text) {
  controller().sendChatMessageFromButton(recipient, text);
}

void ControllerDesktopActions::displayPreviousMessage(const QString& title) {
  controller().displayPreviousMessage(title);
}

void ControllerDesktopActions::clearRecentIncomingMessagesMenu() {
  controller().clearRecentIncomingMessagesMenu();
}

void ControllerDesktopActions::heldBackMessagesNoticeClosed() {
  controller().heldBackMessagesNoticeClosed();
}

// The dialog is built on the first call, with the controller in force at that moment, and reused
// later. It is centred before present() so that it does not appear in one place and jump to
// another.
void ControllerDesktopActions::showAdditionalDestinationsWindow() {
  if (!m_addWindow) {
    m_addWindow = std::make_unique<AddDestinationDialog>(controller());
  }
  presentCentred(*m_addWindow);
  m_addWindow->present();
}

void ControllerDesktopActions::showAdditionalRemoteDestinationsWindow() {
  if (!m_addRemoteWindow) {
    m_addRemoteWindow = std::make_unique<AddRemoteDestinationDialog>(controller());
  }
  presentCentred(*m_addRemoteWindow);
  m_addRemoteWindow->present();
}

// Without a callback the request is dropped silently.
void ControllerDesktopActions::showSSHTunnelWindow() {
  if (m_openSSHTunnel) {
    m_openSSHTunnel();
  }
}

// Before the dialog has first been shown there is nothing to tick, and the value is not remembered
// for later.
void ControllerDesktopActions::setManualDestinationIOSCheckboxOn(bool on) {
  if (m_addWindow) {
    m_addWindow->setIOSChecked(on);
  }
}

// Closing leaves the pointer set, so the next showing finds the same dialog and does not build
// another.
void ControllerDesktopActions::closeAdditionalDestinationsWindow() {
  if (m_addWindow) {
    m_addWindow->close();
  }
}

void ControllerDesktopActions::closeAdditionalRemoteDestinationsWindow() {
  if (m_addRemoteWindow) {
    m_addRemoteWindow->close();
  }
}

// As with the checkbox, a state that arrives before the dialog exists is dropped.
void ControllerDesktopActions::setRemoteValidationRunning(bool running) {
  if (m_addRemoteWindow) {
    m_addRemoteWindow->setValidationRunning(running);
  }
}

// A panel bridge takes precedence and handles the whole request; the overlay is used only without
// one. If both are unset, nothing is shown.
void ControllerDesktopActions::showDesktopDestinationsOverlay() {
  if (m_panelBridge != nullptr) {
    m_panelBridge->showDesktopDestinationsOverlay();
    return;
  }
  if (m_overlay == nullptr) {
    return;
  }
  // The overlay gets the current rows before it is shown, so it does not open with those of an
  // earlier showing.
  m_overlay->updateServices(controller().peers.discoveredServices);
  m_overlay->showOverlayOnView(
      PanelAnchor::DropZone,
      int(controller().services().settings->value(settingkeys::pinDestinationsWindow)));
}

// An unset overlay counts as not visible.
bool ControllerDesktopActions::desktopOverlayVisible() {
  return m_overlay != nullptr && m_overlay->isVisible();
}

void ControllerDesktopActions::dismissDesktopOverlay() {
  if (m_overlay != nullptr) {
    m_overlay->dismiss();
  }
}

// The pending dismissal is kept by the overlay, and cancelScheduledDesktopOverlayDismiss() must
// reach that same overlay to call it off.
void ControllerDesktopActions::scheduleDesktopOverlayDismiss() {
  if (m_overlay != nullptr) {
    m_overlay->scheduleDismiss();
  }
}

void ControllerDesktopActions::cancelScheduledDesktopOverlayDismiss() {
  if (m_overlay != nullptr) {
    m_overlay->cancelScheduledDismiss();
  }
}

bool ControllerDesktopActions::attachedWindowForDestinationsExists() {
  return false;
}

void ControllerDesktopActions::showDestinationsInAttachedWindow() {
  if (m_panelBridge != nullptr) {
    m_panelBridge->showDestinationsInAttachedWindow();
  } else {
    notYetWired("showDestinationsInAttachedWindow");
  }
}

void ControllerDesktopActions::dismissDestinationsInAttachedWindow() {
  if (m_panelBridge != nullptr) {
    m_panelBridge->dismissDestinationsInAttachedWindow();
  } else {
    notYetWired("dismissDestinationsInAttachedWindow");
  }
}

// No shown or hidden state is kept here, so the bridge decides which way the toggle goes.
void ControllerDesktopActions::toggleDestinationsInAttachedWindow() {
  if (m_panelBridge != nullptr) {
    m_panelBridge->toggleDestinationsInAttachedWindow();
  } else {
    notYetWired("toggleDestinationsInAttachedWindow");
  }
}

}  // namespace flicklet
