#include "desktop/desktopactions.h"

#include "engine/dealwiththedata.h"
#include "engine/desktopport.h"
#include "engine/panelservices.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

const QString kPinDestinationsWindowKey = QStringLiteral("pinDestinationsWindow");

void notYetWired(const char* name) {
  qCDebug(lcDesktop, "%s: not available in this build", name);
}

}  // namespace

ControllerDesktopActions::ControllerDesktopActions(dealWithTheData* controller)
    : m_controller(controller) {}

dealWithTheData& ControllerDesktopActions::controller() {
  return m_controller != nullptr ? *m_controller : *dealWithTheData::sharedInstance();
}

PeersAndDestinations& ControllerDesktopActions::peers() {
  return controller().peers;
}

TransferState& ControllerDesktopActions::transfer() {
  return controller().transfer;
}

InterfaceState& ControllerDesktopActions::ui() {
  return controller().ui;
}

HandedInFiles& ControllerDesktopActions::handedIn() {
  return controller().handedIn;
}

DesktopDestinationsOverlay& ControllerDesktopActions::overlay() {
  return *controller().services().overlay;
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

double ControllerDesktopActions::currentWriteProgress() {
  AsyncSocket* socket = controller().connections.mySocket;
  if (socket == nullptr) {
    return 0.0;
  }
  const WriteProgress progress = socket->progressOfCurrentWrite();
  return progress.active ? progress.fraction() : 0.0;
}

void ControllerDesktopActions::getClipboardFromHost(const QString& /*host*/) {
  notYetWired("getClipboardFromHost");
}

void ControllerDesktopActions::sendClipboardToHost(const QString& /*host*/) {
  notYetWired("sendClipboardToHost");
}

void ControllerDesktopActions::sortDestinations() {
  notYetWired("sortDestinations");
}

void ControllerDesktopActions::rescanRendezvous() {
  notYetWired("rescanRendezvous");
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

void ControllerDesktopActions::hideWelcomeWindow() {
  notYetWired("hideWelcomeWindow");
}

void ControllerDesktopActions::showFAQWindow() {
  notYetWired("showFAQWindow");
}

void ControllerDesktopActions::openChatComposer(const QString& recipientHost) {
  controller().chat.chatRecipient = recipientHost;
  controller().services().desktop->showChatWindow(recipientHost, QString());
}

void ControllerDesktopActions::showDesktopDestinationsOverlay() {
  DesktopDestinationsOverlay& o = overlay();
  o.updateServices(controller().peers.discoveredServices);
  o.showOverlayOnView(PanelAnchor::DropZone, int(controller().services().settings->integerForKey(
                                                 kPinDestinationsWindowKey, 0)));
}

bool ControllerDesktopActions::desktopOverlayVisible() {
  return overlay().isVisible();
}

void ControllerDesktopActions::dismissDesktopOverlay() {
  overlay().dismiss();
}

void ControllerDesktopActions::scheduleDesktopOverlayDismiss() {
  overlay().scheduleDismiss();
}

void ControllerDesktopActions::cancelScheduledDesktopOverlayDismiss() {
  overlay().cancelScheduledDismiss();
}

bool ControllerDesktopActions::attachedWindowForDestinationsExists() {
  return false;
}

void ControllerDesktopActions::showDestinationsInAttachedWindow() {
  notYetWired("showDestinationsInAttachedWindow");
}

void ControllerDesktopActions::dismissDestinationsInAttachedWindow() {
  notYetWired("dismissDestinationsInAttachedWindow");
}

void ControllerDesktopActions::toggleDestinationsInAttachedWindow() {
  notYetWired("toggleDestinationsInAttachedWindow");
}

}  // namespace flicklet
