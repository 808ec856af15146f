/*
 * Builds the one controller of the engine, wires its roles to each other and forwards its public
 * calls to the role that does the work. The roles work on the same state groups (platform, peers,
 * transfer and the rest), so what one role changes there the next one sees. A role gets an earlier
 * role by reference and reaches a later one through a lambda that looks the role up when it is
 * called. A send goes from SendDecisions to PayloadSender to PeerConnector and back to
 * PayloadSender; incoming data goes through ReceiveDispatcher. init has to run before
 * singletonClass or sharedInstance is used.
 */
#include "engine/dealwiththedata.h"

#include <QTimer>
#include <QVariantMap>

#include "engine/discovery/bonjourbrowser.h"
#include "engine/discovery/bonjourpublisher.h"
#include "engine/discovery/destinationlist.h"
#include "engine/discovery/networkchanges.h"
#include "engine/discovery/peertrust.h"
#include "engine/discovery/wolcontroller.h"
#include "engine/handedinpaths.h"
#include "engine/messages/incomingmessages.h"
#include "engine/messages/peerrequests.h"
#include "engine/messages/peerwindows.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/nullservices.h"
#include "engine/ports/securecopyservices.h"
#include "engine/ports/transferstatus.h"
#include "engine/startupsequence.h"
#include "engine/transfer/incomingfilesetup.h"
#include "engine/transfer/payloadsender.h"
#include "engine/transfer/peerconnector.h"
#include "engine/transfer/receivedispatcher.h"
#include "engine/transfer/senddecisions.h"
#include "engine/transfer/transferfinisher.h"
#include "platform/temporarydirectory.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

// The one instance, set by the composition root on the main thread before
// any worker exists.
dealWithTheData* g_instance = nullptr;

}  // namespace

// Never returns null: without an instance it ends in qFatal, which terminates the process, so
// callers need no check. The pointer is read without a lock, which relies on init having run
// before other threads start.
dealWithTheData* dealWithTheData::singletonClass() {
  if (g_instance == nullptr) {
    qFatal(
        "the controller was asked for before the composition root made it "
        "(dealWithTheData::init)");
  }
  return g_instance;
}

dealWithTheData* dealWithTheData::sharedInstance() {
  return singletonClass();
}

// Only the first call uses its services; a later call returns the existing controller and ignores
// the argument. To get a controller with other services, destroyForTesting has to run in between.
dealWithTheData* dealWithTheData::init(const ControllerServices& services) {
  if (g_instance == nullptr) {
    // The pointer is assigned only after the constructor has returned. A role that asks for
    // sharedInstance while it is being constructed would therefore still find null and end in
    // qFatal.
    g_instance = new dealWithTheData(services);
  }
  return g_instance;
}

// Works without an instance too, since deleting null does nothing. The pointer is reset so that
// the next init builds a new controller; pointers handed out earlier dangle from here on.
void dealWithTheData::destroyForTesting() {
  delete g_instance;
  g_instance = nullptr;
}

// The roles are made in the order of the references they hold (a role
// holds only roles made before it); everything else a role calls goes
// through its context's functions, which reach the role once all exist.
dealWithTheData::dealWithTheData(const ControllerServices& services)
    : m_nullServices(std::make_unique<NullServices>()),
      m_services(m_nullServices->complete(services)),
      m_peerWindows(std::make_unique<PeerWindows>(*m_services.alerts, *m_services.clock,
                                                  *m_services.desktop.messageWindows)) {
  // Every alert of the engine passes the bounds on peers' windows.
  m_services.alerts = m_peerWindows.get();
  // PeerWindows was constructed on the original alerts service before the pointer was swapped, so
  // it does not end up wrapping itself. The swap and this directory both come before the roles are
  // made, so that a role finds them in place even in its own constructor.
  platform.tmpDirectory = temporaryDirectory();
  // The shared roles come first because the three later steps dereference m_ownHost or
  // m_peerTrust. Until the last step has returned, some lambdas still lead to null roles, so a
  // role's constructor must not call a context function whose target is made later.
  makeSharedRoles();
  makeReceiveRoles();
  makeSendRoles();
  makeDiscoveryRoles();
  // A click on a notification that asks for it reveals the last received
  // file, on the next turn of the main loop.
  m_services.notifier->setClickHandler([this](const QVariantMap& userInfo) {
    // A notification without the "reveal" key gives an invalid variant, which reads as false, so
    // the click does nothing.
    if (userInfo.value(QStringLiteral("reveal")).toBool()) {
      // Passing this as the context object ties the queued call to the controller: if the
      // controller is destroyed before the timer fires, Qt drops the call.
      QTimer::singleShot(0, this, [this] { findFileInFinder(); });
    }
  });
}

// Takes back the callbacks that captured this, before the members they reach are destroyed. The
// notifier and the mDNS service are both used here, so they have to outlive the controller.
dealWithTheData::~dealWithTheData() {
  m_services.notifier->setClickHandler({});
  // The service is optional: it stays null when setMdnsService was not called or was last called
  // with null.
  if (m_mdns != nullptr) {
    m_mdns->setHostNameChangedCallback({});
  }
}

void dealWithTheData::makeSharedRoles() {
  // The mDNS service is passed as a getter, not as a pointer, because setMdnsService can set or
  // replace it after the roles exist. Each call reads m_mdns afresh, so a role must expect null
  // and should not keep the result.
  m_ownHost = std::make_unique<OwnHost>(OwnHost::Context{
      .services = m_services,
      .platform = platform,
      .peers = peers,
      .mdnsService = [this]() -> const MdnsService* { return m_mdns; },
  });
  m_peerTrust = std::make_unique<PeerTrust>(PeerTrust::Context{
      .services = m_services, .peers = peers, .connections = connections, .wol = wol});
}

void dealWithTheData::makeReceiveRoles() {
  // The finisher is the first receive role because IncomingFileSetup and ReceiveDispatcher hold it
  // by reference. Its own calls into the publisher, the payload sender and the send road go
  // through lambdas, since those roles do not exist yet.
  m_transferFinisher = std::make_unique<TransferFinisher>(TransferFinisher::Context{
      .services = m_services,
      .connections = connections,
      .transfer = transfer,
      .send = send,
      .receive = receive,
      .handedIn = handedIn,
      .ui = ui,
      .peerWindows = *m_peerWindows,
      .getGoing = [this](bool going) { m_bonjourPublisher->getGoing(going); },
      .stopSendRoad = [this] { stopSendRoad(); },
      .checkToSeeIfWeNeedToDeleteOldArchive =
          [this] { m_payloadSender->checkToSeeIfWeNeedToDeleteOldArchive(); },
      .sendFileReturnReceipt =
          [this](const QString& host) { m_payloadSender->sendFileReturnReceipt(host); },
  });
  // A transfer that ends (finished or cancelled) takes its archive job or
  // stream with it; so does the data window's cancel during archiving.
  connect(m_transferFinisher.get(), &TransferFinisher::transferInProgressChanged, this,
          [this](bool inProgress) {
            // Only the change to false stops the send road; the start of a transfer must leave it
            // running. The signal is also raised for receives, so stopSendRoad has to cope with a
            // send road that is idle. It also uses the send roles, so false must not be signalled
            // before makeSendRoles has run.
            if (!inProgress) {
              stopSendRoad();
            }
          });
  // Passes the finisher's signal on as the controller's own. It is connected after the lambda
  // above, and Qt calls direct connections in the order they were made, so when listeners of the
  // controller hear false the send road has already been stopped.
  connect(m_transferFinisher.get(), &TransferFinisher::transferInProgressChanged, this,
          &dealWithTheData::transferInProgressChanged);
  m_incomingFileSetup = std::make_unique<IncomingFileSetup>(IncomingFileSetup::Context{
      .services = m_services,
      .connections = connections,
      .transfer = transfer,
      .receive = receive,
      .finisher = *m_transferFinisher,
      .getGoing = [this](bool going) { m_bonjourPublisher->getGoing(going); },
  });
  // PeerRequests and ReceiveDispatcher need each other. The dispatcher takes PeerRequests by
  // reference, so this one is made first and gets back to the dispatcher through the
  // onSocketDidReadData lambda.
  m_peerRequests = std::make_unique<PeerRequests>(PeerRequests::Context{
      .services = m_services,
      .owner = *this,
      .platform = platform,
      .peers = peers,
      .connections = connections,
      .transfer = transfer,
      .send = send,
      .chat = chat,
      .wol = wol,
      .ui = ui,
      .ownHost = *m_ownHost,
      .trust = *m_peerTrust,
      .finishUp = [this] { m_transferFinisher->finishUp(); },
      .onSocketDidReadData =
          [this](AsyncSocket* socket, const QByteArray& data, long tag) {
            // Replies read on sockets that PeerRequests opens enter the same dispatcher method as
            // data read on the connector's sockets, so there is one place where incoming data is
            // sorted.
            m_receiveDispatcher->onSocketDidReadData(socket, data, tag);
          },
  });
  m_incomingMessages = std::make_unique<IncomingMessages>(IncomingMessages::Context{
      .services = m_services,
      .chat = chat,
      .peerWindows = *m_peerWindows,
      .sendReturnReceipt =
          [this](const QString& host) { m_payloadSender->sendReturnReceipt(host); },
  });
  // Made last among the receive roles, because it holds the file setup, the finisher, the messages
  // and the requests by reference. The two lambdas at the end link it to the send road: it can ask
  // whether a send waits for the receiver's verdict and report that the receiver accepted.
  m_receiveDispatcher = std::make_unique<ReceiveDispatcher>(ReceiveDispatcher::Context{
      .services = m_services,
      .connections = connections,
      .transfer = transfer,
      .receive = receive,
      .ui = ui,
      .peerWindows = *m_peerWindows,
      .trust = *m_peerTrust,
      .incomingFileSetup = *m_incomingFileSetup,
      .finisher = *m_transferFinisher,
      .incomingMessages = *m_incomingMessages,
      .peerRequests = *m_peerRequests,
      .sendAwaitsReceiverVerdict = [this] { return m_payloadSender->awaitsReceiverVerdict(); },
      .receiverAcceptedSend = [this] { m_payloadSender->receiverAccepted(); },
  });
  // Called once the receive roles exist but while the send and discovery roles are still null.
  // Whatever this refresh does must therefore stay clear of the finisher's callbacks into the
  // publisher, the payload sender and stopSendRoad.
  m_transferFinisher->refreshTransferSounds();
}

void dealWithTheData::makeSendRoles() {
  // These five lambdas are shared by the contexts below. They capture only this and find their
  // role at each call, so copying them is harmless, and getGoing can be handed out here although
  // m_bonjourPublisher is made later, in makeDiscoveryRoles.
  auto getGoing = [this](bool going) { m_bonjourPublisher->getGoing(going); };
  auto cancel = [this] { m_transferFinisher->cancelTransfer(); };
  auto finish = [this] { m_transferFinisher->finishUp(); };
  auto inProgress = [this](bool on) { m_transferFinisher->setTransferInProgress(on); };
  auto menubar = [this](TransferPhase state) { m_transferFinisher->setMenubarState(state); };
  // The connector owns no payload logic: it hands socket events to the other roles. Data read goes
  // to the dispatcher, write completions and progress go to the payload sender, and a listener's
  // picked port goes to the publisher. The publisher in turn asks the connector for its port
  // through portToListenOn, so the two depend on each other in both directions.
  m_peerConnections = std::make_unique<PeerConnector>(PeerConnector::Context{
      .services = m_services,
      .owner = *this,
      .platform = platform,
      .peers = peers,
      .connections = connections,
      .transfer = transfer,
      .send = send,
      .receive = receive,
      .chat = chat,
      .wol = wol,
      .ownHost = *m_ownHost,
      .trust = *m_peerTrust,
      .getGoing = getGoing,
      .cancelTransfer = cancel,
      .finishUp = finish,
      .isLastDroppedUserIOS = [this] { return m_sendDecisions->isLastDroppedUserIOS(); },
      .listenerBoundPickedPort =
          [this](quint16 port) { m_bonjourPublisher->followListeningPort(port); },
      .startReceivingOn =
          [this](AsyncSocket* socket) { m_receiveDispatcher->startReceivingOn(socket); },
      .onSocketDidReadData =
          [this](AsyncSocket* socket, const QByteArray& data, long tag) {
            // The connector hands over what it read together with the socket and the tag,
            // unchanged, so the dispatcher can tell which connection and which read the data
            // belongs to.
            m_receiveDispatcher->onSocketDidReadData(socket, data, tag);
          },
      .sendMetaData = [this] { m_payloadSender->sendMetaData(); },
      .sendIsUnderway = [this] { return m_payloadSender->sendIsUnderway(); },
      .sendAwaitsReceiverVerdict = [this] { return m_payloadSender->awaitsReceiverVerdict(); },
      .receiverClosedSend =
          [this](bool orderly) { m_payloadSender->receiverClosedConnection(orderly); },
      .onSocketDidWriteDataWithTag =
          [this](AsyncSocket* socket, long tag) {
            // The payload sender queues work on sockets that the connector made, so the end of a
            // write has to come back to it here. Without this link the sender would not learn that
            // a write was done.
            m_payloadSender->onSocketDidWriteDataWithTag(socket, tag);
          },
      .onSocketWriteProgress =
          [this](AsyncSocket* socket, long tag, quint64 done, quint64 total) {
            m_payloadSender->onSocketWriteProgress(socket, tag, done, total);
          },
  });
  // Gets two ways to finish. finishUp is the finisher's plain call, while finishUpLeavingIncoming
  // passes LeaveOpen, for an ending that must not close the incoming connection. Mixing them up
  // would change what happens to a peer's connection that is still in use.
  m_payloadSender = std::make_unique<PayloadSender>(PayloadSender::Context{
      .services = m_services,
      .platform = platform,
      .peers = peers,
      .connections = connections,
      .transfer = transfer,
      .send = send,
      .receive = receive,
      .chat = chat,
      .ownHost = *m_ownHost,
      .beginTransfer = [this] { m_transferFinisher->beginTransfer(); },
      .setTransferInProgress = inProgress,
      .setMenubarState = menubar,
      .getGoing = getGoing,
      .cancelTransfer = cancel,
      .finishUp = finish,
      .finishUpLeavingIncoming =
          [this] { m_transferFinisher->finishUp(TransferFinisher::IncomingConnection::LeaveOpen); },
      .removeArchiveAtPath =
          [this](const QString& path) { m_transferFinisher->removeArchiveAtPath(path); },
      .makePeerSocket = [this] { return m_peerConnections->makePeerSocket(); },
      .connectToChosenDestination = [this] { m_peerConnections->connectToChosenDestination(); },
  });
  // Start of the send road. Once a decision is made, connectToHost passes the path on to the
  // payload sender, which can then have the connector open the connection. noteArchiveWeMade tells
  // the sender about an archive made here, so that the sender's check for old archives can know of
  // it.
  m_sendDecisions = std::make_unique<SendDecisions>(SendDecisions::Context{
      .services = m_services,
      .platform = platform,
      .peers = peers,
      .transfer = transfer,
      .send = send,
      .ui = ui,
      .setTransferInProgress = inProgress,
      .setMenubarState = menubar,
      .cancelTransfer = cancel,
      .finishUp = finish,
      .connectToHost = [this](const QString& path) { m_payloadSender->connectToHost(path); },
      .noteArchiveWeMade =
          [this](const QString& path) { m_payloadSender->noteArchiveWeMade(path); },
      .rescanRendezvousManually = [this] { m_bonjourBrowser->rescanRendezvous(); },
  });
  // Handed-in paths are stored through the finisher's setServicesFileArray, the same method that
  // the controller's own setServicesFileArray calls, so both ways in follow the same rules.
  m_handedInPaths = std::make_unique<HandedInPaths>(HandedInPaths::Context{
      .services = m_services,
      .handedIn = handedIn,
      .ui = ui,
      .setServicesFileArray =
          [this](const QStringList& paths) { m_transferFinisher->setServicesFileArray(paths); },
  });
}

void dealWithTheData::makeDiscoveryRoles() {
  // The port is asked for at each call and not copied, since the connector may end up listening on
  // another port than the default. A fixed copy could announce a port nobody listens on.
  m_bonjourPublisher = std::make_unique<BonjourPublisher>(BonjourPublisher::Context{
      .services = m_services,
      .platform = platform,
      .peers = peers,
      .ownHost = *m_ownHost,
      .mdnsService = [this] { return m_mdns; },
      .portToListenOn = [this] { return m_peerConnections->portToListenOn(); },
  });
  // Has to exist before StartupSequence, which takes it by reference. The browser and the network
  // role reach it only through lambdas.
  m_destinationList = std::make_unique<DestinationList>(DestinationList::Context{
      .services = m_services, .peers = peers, .ui = ui, .handedIn = handedIn});
  m_bonjourBrowser = std::make_unique<BonjourBrowser>(BonjourBrowser::Context{
      .services = m_services,
      .peers = peers,
      .ui = ui,
      .ownHost = *m_ownHost,
      .trust = *m_peerTrust,
      .mdnsService = [this] { return m_mdns; },
      .sortDestinations = [this] { m_destinationList->sortDestinations(); },
  });
  // Reacts to network changes and wake-ups by calling the publisher, the browser and the
  // destination list. It holds none of them by reference, so it can be made at any point of this
  // method as long as its constructor calls none of these functions.
  m_networkChanges = std::make_unique<NetworkChanges>(NetworkChanges::Context{
      .services = m_services,
      .peers = peers,
      .transfer = transfer,
      .wol = wol,
      .ui = ui,
      .getGoing = [this](bool going) { m_bonjourPublisher->getGoing(going); },
      .stopService = [this] { m_bonjourPublisher->stopService(); },
      .getBonjourServiceVariables =
          [this] { return m_bonjourPublisher->getBonjourServiceVariables(); },
      .rescanRendezvous = [this] { m_bonjourBrowser->rescanRendezvous(); },
      .sortDestinations = [this] { m_destinationList->sortDestinations(); },
      .loadStoredManualDestinations = [this] { m_destinationList->loadStoredManualDestinations(); },
  });
  // Needs functions from the receive, send and discovery roles and is therefore made last. The
  // functions for quitting, such as abandonIncomingTransferForQuit, are wired in here too, because
  // applicationWillTerminate is also handled by this role.
  m_startupSequence = std::make_unique<StartupSequence>(StartupSequence::Context{
      .services = m_services,
      .owner = *this,
      .platform = platform,
      .peers = peers,
      .connections = connections,
      .transfer = transfer,
      .send = send,
      .receive = receive,
      .handedIn = handedIn,
      .wol = wol,
      .ui = ui,
      .destinationList = *m_destinationList,
      .setTransferInProgress = [this](bool on) { m_transferFinisher->setTransferInProgress(on); },
      .setMenubarState =
          [this](TransferPhase state) { m_transferFinisher->setMenubarState(state); },
      .getGoing = [this](bool going) { m_bonjourPublisher->getGoing(going); },
      .stopService = [this] { m_bonjourPublisher->stopService(); },
      .setupBrowser = [this] { m_bonjourBrowser->setupBrowser(); },
      .listenForIncomingConnections = [this] { m_peerConnections->listenForIncomingConnections(); },
      .stopListeningForIncomingConnections =
          [this] { m_peerConnections->stopListeningForIncomingConnections(); },
      .refreshTransferSounds = [this] { m_transferFinisher->refreshTransferSounds(); },
      .releaseFileHandleWithDelay =
          [this] { m_transferFinisher->releaseFileHandleWithDelay(nullptr); },
      .disconnectMainSocketWithDelay =
          [this] { m_transferFinisher->disconnectMainSocketWithDelay(); },
      .abandonIncomingTransferForQuit =
          [this] { m_transferFinisher->abandonIncomingTransferForQuit(); },
  });
}

void dealWithTheData::setSCPCancelled() {
  m_sendDecisions->setSCPCancelled();
}

void dealWithTheData::printDebugInfo() {
  m_destinationList->printDebugInfo();
}

void dealWithTheData::closePrefsWindow() {
  m_startupSequence->closePrefsWindow();
}

void dealWithTheData::controlClipboardPref() {
  m_peerRequests->controlClipboardPref();
}

void dealWithTheData::getGoing(bool going) {
  m_bonjourPublisher->getGoing(going);
}

// Setting false here can do more than change a flag: when the finisher signals the change, the
// connection made in makeReceiveRoles also stops the send road.
void dealWithTheData::setTransferInProgress(bool inProgress) {
  m_transferFinisher->setTransferInProgress(inProgress);
}

void dealWithTheData::setMenubarState(TransferPhase state) {
  m_transferFinisher->setMenubarState(state);
}

void dealWithTheData::cancelTransfer() {
  m_transferFinisher->cancelTransfer();
}

void dealWithTheData::finishUp() {
  m_transferFinisher->finishUp();
}

void dealWithTheData::addAdditionalRemoteDestination() {
  m_destinationList->addAdditionalRemoteDestination();
}

// --- send road (connections, own host, drop handling, sending) ---

QString dealWithTheData::findMyHost() {
  return m_ownHost->findMyHost();
}

AddressTable dealWithTheData::getIPAddresses() {
  return m_ownHost->getIPAddresses();
}

QString dealWithTheData::getCurrentIP() {
  return m_ownHost->getCurrentIP();
}

void dealWithTheData::listenForIncomingConnections() {
  m_peerConnections->listenForIncomingConnections();
}

void dealWithTheData::stopListeningForIncomingConnections() {
  m_peerConnections->stopListeningForIncomingConnections();
}

quint16 dealWithTheData::listeningPort() const {
  return m_peerConnections->listeningPort();
}

quint16 dealWithTheData::portToListenOn() const {
  return m_peerConnections->portToListenOn();
}

// Does the same as the connector's listenerBoundPickedPort callback, which calls the publisher
// directly. A change to one has to be made to the other, or the announced port would depend on
// which way the news came.
void dealWithTheData::listenerBoundPickedPort(quint16 port) {
  m_bonjourPublisher->followListeningPort(port);
}

void dealWithTheData::connectToChosenDestination() {
  m_peerConnections->connectToChosenDestination();
}

AsyncSocket* dealWithTheData::makePeerSocket() {
  return m_peerConnections->makePeerSocket();
}

void dealWithTheData::showCouldNotConnectAlert() {
  m_peerConnections->showCouldNotConnectAlert();
}

// Uses no role object: WOLController's functions are static and work on the list they are given.
// This is the same broadcastArray that getBroadcastIP and changeWOLSetting pass, so what those
// leave in it decides what is available here.
void dealWithTheData::WOLToMAC(const QString& macAddress) {
  WOLController::WOLToMAC(macAddress, wol.broadcastArray);
}

// Does exactly what rescanRendezvous does; a manual rescan gets no separate treatment at this
// level.
void dealWithTheData::rescanRendezvousManually() {
  m_bonjourBrowser->rescanRendezvous();
}

void dealWithTheData::loadStoredManualDestinations() {
  m_destinationList->loadStoredManualDestinations();
}

bool dealWithTheData::tableViewValidateDrop(int row) {
  return m_sendDecisions->tableViewValidateDrop(row);
}

bool dealWithTheData::tableViewAcceptDrop(const QStringList& paths, int row) {
  return m_sendDecisions->tableViewAcceptDrop(paths, row);
}

bool dealWithTheData::sendFilesFromServiceMenu(const QStringList& paths, int clickedIndex) {
  return m_sendDecisions->sendFilesFromServiceMenu(paths, clickedIndex);
}

void dealWithTheData::readyToSend(const QString& pathToData) {
  m_sendDecisions->readyToSend(pathToData);
}

void dealWithTheData::dragActive() {
  m_sendDecisions->dragActive();
}

void dealWithTheData::dragInactive() {
  m_sendDecisions->dragInactive();
}

void dealWithTheData::checkForWelcomeWindow() {
  m_sendDecisions->checkForWelcomeWindow();
}

bool dealWithTheData::isLastDroppedUserICloud() const {
  return m_sendDecisions->isLastDroppedUserICloud();
}

bool dealWithTheData::isLastDroppedUserIOS() const {
  return m_sendDecisions->isLastDroppedUserIOS();
}

// This and the two checks below call static functions of SendDecisions, so the answer depends on
// the path and not on the state of a transfer.
quint64 dealWithTheData::sizeOfFolderAtPath(const QString& path) {
  return SendDecisions::sizeOfFolderAtPath(path);
}

bool dealWithTheData::isDirAtPath(const QString& path) {
  return SendDecisions::isDirAtPath(path);
}

bool dealWithTheData::HasResourceFork(const QString& path) {
  return SendDecisions::HasResourceFork(path);
}

void dealWithTheData::connectToHost(const QString& path) {
  m_payloadSender->connectToHost(path);
}

void dealWithTheData::sendMetaData() {
  m_payloadSender->sendMetaData();
}

void dealWithTheData::sendData() {
  m_payloadSender->sendData();
}

void dealWithTheData::onSocketDidWriteDataWithTag(AsyncSocket* socket, long tag) {
  m_payloadSender->onSocketDidWriteDataWithTag(socket, tag);
}

void dealWithTheData::onSocketWriteProgress(AsyncSocket* socket, long tag, quint64 done,
                                            quint64 total) {
  m_payloadSender->onSocketWriteProgress(socket, tag, done, total);
}

bool dealWithTheData::sendIsUnderway() const {
  return m_payloadSender->sendIsUnderway();
}

bool dealWithTheData::sendAwaitsReceiverVerdict() const {
  return m_payloadSender->awaitsReceiverVerdict();
}

void dealWithTheData::receiverClosedSend(bool orderly) {
  m_payloadSender->receiverClosedConnection(orderly);
}

void dealWithTheData::receiverAcceptedSend() {
  m_payloadSender->receiverAccepted();
}

// Stops the send road from its start to its end. Archiving goes first because SendDecisions can
// still hand a path to the payload sender through connectToHost; then the payload stops, and last
// the attempt to connect. The finisher can get here both through its stopSendRoad function and
// through the change to false, so one ending may run this twice, and each of the three steps must
// bear being called with nothing to stop.
void dealWithTheData::stopSendRoad() {
  m_sendDecisions->cancelArchiving();
  m_payloadSender->stopSending();
  m_peerConnections->stopConnecting();
}

void dealWithTheData::checkToSeeIfWeNeedToDeleteOldArchive() {
  m_payloadSender->checkToSeeIfWeNeedToDeleteOldArchive();
}

void dealWithTheData::noteArchiveWeMade(const QString& path) {
  m_payloadSender->noteArchiveWeMade(path);
}

// Receipt for a file, the one the finisher's context is given. Messages use sendReturnReceipt
// instead, which is wired to IncomingMessages.
void dealWithTheData::sendFileReturnReceipt(const QString& host) {
  m_payloadSender->sendFileReturnReceipt(host);
}

void dealWithTheData::sendReturnReceipt(const QString& host) {
  m_payloadSender->sendReturnReceipt(host);
}

// --- receive road (dispatcher, incoming files, finishing and cancelling) ---

void dealWithTheData::startReceivingOn(AsyncSocket* socket) {
  m_receiveDispatcher->startReceivingOn(socket);
}

void dealWithTheData::onSocketDidReadData(AsyncSocket* socket, const QByteArray& data, long tag) {
  m_receiveDispatcher->onSocketDidReadData(socket, data, tag);
}

void dealWithTheData::finishUpWithDelay() {
  m_transferFinisher->finishUpWithDelay();
}

void dealWithTheData::resetFinishUpBool() {
  m_transferFinisher->resetFinishUpBool();
}

void dealWithTheData::removeArchiveAtPath(const QString& path) {
  m_transferFinisher->removeArchiveAtPath(path);
}

void dealWithTheData::refreshTransferSounds() {
  m_transferFinisher->refreshTransferSounds();
}

void dealWithTheData::findFileInFinder() {
  m_transferFinisher->findFileInFinder();
}

void dealWithTheData::findFileInFinder(const QString& menuItemTitle) {
  m_transferFinisher->findFileInFinder(menuItemTitle);
}

void dealWithTheData::setServicesFileArray(const QStringList& paths) {
  m_transferFinisher->setServicesFileArray(paths);
}

// Passes nullptr because callers of this form have no particular object to name. StartupSequence
// is wired to the same call with the same argument.
void dealWithTheData::releaseFileHandleWithDelay() {
  m_transferFinisher->releaseFileHandleWithDelay(nullptr);
}

void dealWithTheData::disconnectMainSocketWithDelay() {
  m_transferFinisher->disconnectMainSocketWithDelay();
}

void dealWithTheData::abandonIncomingTransferForQuit() {
  m_transferFinisher->abandonIncomingTransferForQuit();
}

// The controller keeps no copy of the pointer; it goes straight to the finisher, which is also the
// role behind findFileInFinder.
void dealWithTheData::setWorkspace(Workspace* workspace) {
  m_transferFinisher->setWorkspace(workspace);
}

QString dealWithTheData::getMACAddressForIP(const QString& destination) {
  return m_peerTrust->getMACAddressForIP(destination);
}

QString dealWithTheData::currentMACAddressForIP(const QString& destination) const {
  return m_peerTrust->currentMACAddressForIP(destination);
}

bool dealWithTheData::isTrustedPeer(const QString& address) const {
  return m_peerTrust->isTrustedPeer(address);
}

void dealWithTheData::alwaysTrustThisDevice(bool checked) {
  m_peerTrust->alwaysTrustThisDevice(checked);
}

void dealWithTheData::handleIncomingChatLine(const QString& text) {
  m_receiveDispatcher->handleIncomingChatLine(text);
}

void dealWithTheData::heldBackMessagesNoticeClosed() {
  m_peerWindows->heldBackNoticeClosed();
}

// --- messages, clipboard, WOL, network ---

void dealWithTheData::getBroadcastIP() {
  WOLController::getBroadcastIP(wol.broadcastArray);
}

// Needs the settings as well as the broadcast list, so unlike getBroadcastIP it depends on
// m_services having been completed by the constructor.
void dealWithTheData::changeWOLSetting() {
  WOLController::changeWOLSetting(*m_services.settings, wol.broadcastArray);
}

void dealWithTheData::networkChangeCallback(const QString& name) {
  m_networkChanges->networkChangeCallback(name);
}

void dealWithTheData::newNetworkDiscovered(const QVariantMap& userInfo) {
  m_networkChanges->newNetworkDiscovered(userInfo);
}

void dealWithTheData::machineJustAwokeFromSleep() {
  m_networkChanges->machineJustAwokeFromSleep();
}

void dealWithTheData::performMorningRituals() {
  m_networkChanges->performMorningRituals();
}

void dealWithTheData::resetBonjourStatus() {
  m_networkChanges->resetBonjourStatus();
}

void dealWithTheData::sendFileViaService(const QStringList& paths) {
  m_handedInPaths->sendFileViaService(paths);
}

void dealWithTheData::setChosenPath(const QString& text) {
  m_handedInPaths->setChosenPath(text);
}

QString dealWithTheData::chosenPath() const {
  return m_handedInPaths->chosenPath();
}

bool dealWithTheData::applicationOpenFile(const QString& path) {
  return m_handedInPaths->applicationOpenFile(path);
}

void dealWithTheData::getClipboardFromHost(const QString& host) {
  m_peerRequests->getClipboardFromHost(host);
}

void dealWithTheData::getClipboardFromMenu(const QString& menuTitle) {
  m_peerRequests->getClipboardFromMenu(menuTitle);
}

void dealWithTheData::getClipboard(int clickedRow) {
  m_peerRequests->getClipboard(clickedRow);
}

void dealWithTheData::sendClipboardToHost(const QString& host) {
  m_peerRequests->sendClipboardToHost(host);
}

void dealWithTheData::sendClipboardFromMenu(const QString& menuTitle) {
  m_peerRequests->sendClipboardFromMenu(menuTitle);
}

void dealWithTheData::broadcastClipboardToSyncedHosts() {
  m_peerRequests->broadcastClipboardToSyncedHosts();
}

void dealWithTheData::sendMessageFromMenu(const QString& menuTitle) {
  m_peerRequests->sendMessageFromMenu(menuTitle);
}

void dealWithTheData::sendChatMessageFromMenu() {
  m_peerRequests->sendChatMessageFromMenu();
}

// Recipient and text come from the caller here, while sendChatMessageFromMenu passes nothing and
// leaves PeerRequests to work from its own context.
void dealWithTheData::sendChatMessageFromButton(const QString& recipient, const QString& text) {
  m_peerRequests->sendChatMessage(recipient, text);
}

void dealWithTheData::incomingInfo_Dismiss() {
  m_incomingMessages->incomingInfo_Dismiss();
}

void dealWithTheData::incomingInfo_Reply() {
  m_incomingMessages->incomingInfo_Reply();
}

void dealWithTheData::incomingInfo_CopyText() {
  m_incomingMessages->incomingInfo_CopyText();
}

void dealWithTheData::incomingInfo_OpenURL() {
  m_incomingMessages->incomingInfo_OpenURL();
}

void dealWithTheData::incomingInfo_OpenPhone() {
  m_incomingMessages->incomingInfo_OpenPhone();
}

void dealWithTheData::displayPreviousMessage(const QString& title) {
  m_incomingMessages->displayPreviousMessage(title);
}

void dealWithTheData::clearRecentIncomingMessagesMenu() {
  m_incomingMessages->clearRecentIncomingMessagesMenu();
}

void dealWithTheData::loadRecentIncomingMessages() {
  m_incomingMessages->loadRecentMessages();
}

// --- discovery and start-up ---

void dealWithTheData::setupService() {
  m_bonjourPublisher->setupService();
}

// Replaces the mDNS service and may be called with null to remove it. Roles pick up the new value
// at their next call of the getter, but nothing here restarts publishing or browsing. The previous
// service must still be alive, because its callback is cleared first.
void dealWithTheData::setMdnsService(MdnsService* mdns) {
  if (m_mdns != nullptr) {
    // Without this the old service would keep a lambda that holds this, and could go on reporting
    // host names after it was replaced or after the controller is gone. Passing the same service
    // again also works: its callback is cleared here and set again below.
    m_mdns->setHostNameChangedCallback({});
  }
  m_mdns = mdns;
  if (m_mdns != nullptr) {
    m_mdns->setHostNameChangedCallback([this] { ownHostNameChanged(); });
  }
}

// Runs when the mDNS service reports a new host name. The OwnHost timeout is reset first because
// the publisher works with the same OwnHost; in the other order it could follow the new name while
// the old timeout still applied.
void dealWithTheData::ownHostNameChanged() {
  m_ownHost->resetFindMyHostTimeout();
  m_bonjourPublisher->followHostName();
}

void dealWithTheData::stopService() {
  m_bonjourPublisher->stopService();
}

void dealWithTheData::startService() {
  m_bonjourPublisher->startService();
}

QString dealWithTheData::getBonjourServiceVariables() {
  return m_bonjourPublisher->getBonjourServiceVariables();
}

// Static on the publisher, like its counterpart ungarbledString, so neither needs the service to
// be set up or published.
QString dealWithTheData::garbledString(const QString& address) {
  return BonjourPublisher::garbledString(address);
}

QString dealWithTheData::ungarbledString(const QString& scrambled) {
  return BonjourPublisher::ungarbledString(scrambled);
}

void dealWithTheData::setupBrowser() {
  m_bonjourBrowser->setupBrowser();
}

void dealWithTheData::rescanRendezvous() {
  m_bonjourBrowser->rescanRendezvous();
}

void dealWithTheData::rescanDiscoveredHosts() {
  m_bonjourBrowser->rescanDiscoveredHosts();
}

void dealWithTheData::cleanUpDuplicates() {
  m_bonjourBrowser->cleanUpDuplicates();
}

void dealWithTheData::addICloudDestination() {
  m_destinationList->addICloudDestination();
}

void dealWithTheData::sortDestinations() {
  m_destinationList->sortDestinations();
}

void dealWithTheData::sortClipboardMenu() {
  m_destinationList->sortClipboardMenu();
}

void dealWithTheData::forgetStoredDestination(const QString& entry) {
  m_destinationList->forgetStoredDestination(entry);
}

void dealWithTheData::resetPrefs() {
  m_startupSequence->resetPrefs();
}

// The quit path runs through StartupSequence, which reaches the transfer, the listener and the
// publisher through the functions of its context. The controller and its roles must therefore
// still be whole when this is called.
void dealWithTheData::applicationWillTerminate() {
  m_startupSequence->applicationWillTerminate();
}

void dealWithTheData::switchHandler(bool becameActive) {
  m_startupSequence->switchHandler(becameActive);
}

void dealWithTheData::resetSockets() {
  m_startupSequence->resetSockets();
}

}  // namespace flicklet
