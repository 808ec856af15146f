#include "engine/dealwiththedata.h"

#include <optional>

#include "engine/discovery/bonjourbrowser.h"
#include "engine/discovery/bonjourpublisher.h"
#include "engine/discovery/destinationlist.h"
#include "engine/discovery/macaddresses.h"
#include "engine/discovery/networkchanges.h"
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
#include "engine/protocol/destinationentries.h"
#include "engine/startupsequence.h"
#include "engine/transfer/incomingfilesetup.h"
#include "engine/transfer/payloadsender.h"
#include "engine/transfer/peerconnector.h"
#include "engine/transfer/receivedispatcher.h"
#include "engine/transfer/senddecisions.h"
#include "engine/transfer/transferfinisher.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"

namespace flicklet {
namespace {

const QString kSetSCPCancelledKey = QStringLiteral("setSCPCancelled");
const QString kNeverBotherKey = QStringLiteral("never_bother");

// The one instance. Set on the main thread before any worker exists.
dealWithTheData* g_instance = nullptr;

}  // namespace

dealWithTheData* dealWithTheData::singletonClass() {
  if (g_instance == nullptr) {
    return init(ControllerServices{});
  }
  return g_instance;
}

dealWithTheData* dealWithTheData::sharedInstance() {
  return dealWithTheData::singletonClass();
}

dealWithTheData* dealWithTheData::init(const ControllerServices& services) {
  if (g_instance == nullptr) {
    g_instance = new dealWithTheData(services);
  }
  return g_instance;
}

void dealWithTheData::destroyForTesting() {
  delete g_instance;
  g_instance = nullptr;
}

dealWithTheData::dealWithTheData(const ControllerServices& services)
    : m_nullServices(std::make_unique<NullServices>()),
      m_services(m_nullServices->complete(services)),
      m_peerWindows(std::make_unique<PeerWindows>(*m_services.alerts, *m_services.clock,
                                                  *m_services.desktop.messageWindows)) {
  // Every alert of the engine passes the bounds on peers' windows.
  m_services.alerts = m_peerWindows.get();
  platform.tmpDirectory = temporaryDirectory();
  makeSendRoles();
  makeReceiveRoles();
  makeMessageRoles();
  makeDiscoveryRoles();
}

dealWithTheData::~dealWithTheData() {
  if (m_mdns != nullptr) {
    m_mdns->setHostNameChangedCallback({});
  }
}

void dealWithTheData::setSCPCancelled() {
  m_services.settings->setBool(kSetSCPCancelledKey, true);
  transfer.setSCPCancelled = true;
}

void dealWithTheData::printDebugInfo() {
  qCInfo(lcEngine, "debug info\n");
  qCInfo(lcEngine, "destinations window contentview hidden: %d",
         m_services.desktop.classicWindows->destinationsWindowContentHidden() ? 1 : 0);
  qCInfo(lcEngine, "destinations window opacity: %f",
         m_services.desktop.classicWindows->destinationsWindowOpacity());
  qCInfo(lcEngine).noquote() << "clients: \n" +
                                    peers.discoveredServices.join(QStringLiteral(",\n"));
  m_services.desktop.destinationList->reloadDestinationTables();
}

void dealWithTheData::closePrefsWindow() {
  qCInfo(lcEngine, "close prefs");
  m_services.desktop.preferences->bringPrefsWindowToFront();
}

void dealWithTheData::controlClipboardPref() {
  if (!m_services.settings->boolForKey(kNeverBotherKey)) {
    m_services.desktop.preferences->setClipboardRequestCheckboxOn(false);
  }
}

void dealWithTheData::getGoing(bool going) {
  m_bonjourPublisher->getGoing(going);
}

void dealWithTheData::setTransferInProgress(bool inProgress) {
  if (transfer.transferInProgress == inProgress) {
    return;
  }
  transfer.transferInProgress = inProgress;
  // "Cancel Current Transfer" is live exactly while a transfer runs.
  m_services.desktop.statusItem->setCancelMenuItemEnabled(inProgress);
  emit transferInProgressChanged(inProgress);
}

void dealWithTheData::setMenubarState(TransferPhase state) {
  m_services.desktop.status->setPhase(state);
}

void dealWithTheData::cancelTransfer() {
  m_transferFinisher->cancelTransfer();
}

void dealWithTheData::finishUp() {
  // What the end of a receive shows is the sending peer's window.
  std::optional<PeerWindows::Scope> cause;
  if (transfer.myHandle) {
    cause.emplace(*m_peerWindows, m_peerWindows->receivingPeer());
  }
  m_transferFinisher->finishUp();
}

void dealWithTheData::addAdditionalRemoteDestination() {
  m_destinationList->addAdditionalRemoteDestination();
}

// --- send road (connections, own host, drop handling, sending) ---

namespace {
const QString kAdditionalDestinationsKey = QStringLiteral("additionalDestinations");
const QString kSendRoadSCPCancelledKey = QStringLiteral("setSCPCancelled");
}  // namespace

void dealWithTheData::makeSendRoles() {
  m_ownHost = std::make_unique<OwnHost>(*this);
  m_peerConnections = std::make_unique<PeerConnector>(*this);
  m_payloadSender = std::make_unique<PayloadSender>(*this);
  m_sendDecisions = std::make_unique<SendDecisions>(*this);
  // A transfer that ends (finished or cancelled) takes its archive job or
  // stream with it; so does the data window's cancel during archiving.
  connect(this, &dealWithTheData::transferInProgressChanged, this, [this](bool inProgress) {
    if (!inProgress) {
      stopSendRoad();
    }
  });
  connect(m_services.settings, &Settings::changed, this, [this](const QString& key) {
    if (key == kSendRoadSCPCancelledKey && m_services.settings->boolForKey(key) &&
        m_sendDecisions->isArchiving()) {
      m_sendDecisions->cancelArchiving();
    }
  });
}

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

void dealWithTheData::WOLToMAC(const QString& macAddress) {
  WOLController::WOLToMAC(macAddress, wol.broadcastArray);
}

void dealWithTheData::rescanRendezvousManually() {
  m_bonjourBrowser->rescanRendezvous();
}

void dealWithTheData::loadStoredManualDestinations() {
  QStringList stored;
  bool migrated = false;
  for (const QVariant& value : m_services.settings->arrayForKey(kAdditionalDestinationsKey)) {
    if (value.typeId() != QMetaType::QString) {
      continue;
    }
    QString text = value.toString();
    const DestinationEntry entry = DestinationEntry::parse(text);
    if (entry.isRemote() && entry.isNoPeer() && !entry.remote().password.isEmpty()) {
      // An entry of an earlier version with its password in place: the
      // password moves to the keychain, the entry keeps an empty place.
      const RemoteDestination remote = entry.remote();
      if (!m_services.secureCopy->keychainStorePassword(remote.host, remote.user,
                                                        remote.password)) {
        // Never lose the password: the entry stays as it is until the
        // keychain can take it.
        qCWarning(lcEngine, "the keychain is not available; a stored password stays in place");
        stored << text;
        continue;
      }
      QStringList fields = entry.fields();
      fields[0] = QStringLiteral("%1|%2||%3").arg(remote.host, remote.user, remote.remotePath);
      text = fields.join(QLatin1Char(','));
      migrated = true;
    }
    stored << text;
  }
  if (migrated) {
    m_services.settings->setObject(kAdditionalDestinationsKey, stored);
  }
  peers.additionalDestinations = stored;
  for (const QString& entry : stored) {
    if (!peers.discoveredServices.contains(entry)) {
      peers.discoveredServices.append(entry);
    }
  }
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
  m_transferFinisher->beginTransfer();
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

void dealWithTheData::sendFileReturnReceipt(const QString& host) {
  m_payloadSender->sendFileReturnReceipt(host);
}

void dealWithTheData::sendReturnReceipt(const QString& host) {
  m_payloadSender->sendReturnReceipt(host);
}

// --- receive road (dispatcher, incoming files, finishing and cancelling) ---

namespace {
const QString kTrustedClientsKey = QStringLiteral("trustedClients");
const QString kLastChosenDestinationKey = QStringLiteral("lastChosenDestination");
}  // namespace

void dealWithTheData::makeReceiveRoles() {
  m_incomingFileSetup = std::make_unique<IncomingFileSetup>(*this);
  m_transferFinisher = std::make_unique<TransferFinisher>(*this);
  m_receiveDispatcher = std::make_unique<ReceiveDispatcher>(*this);
  m_transferFinisher->refreshTransferSounds();
}

void dealWithTheData::startReceivingOn(AsyncSocket* socket) {
  m_receiveDispatcher->startReceivingOn(socket);
}

void dealWithTheData::onSocketDidReadData(AsyncSocket* socket, const QByteArray& data, long tag) {
  m_receiveDispatcher->onSocketDidReadData(socket, data, tag);
}

void dealWithTheData::finishUpWithDelay() {
  std::optional<PeerWindows::Scope> cause;
  if (transfer.myHandle) {
    cause.emplace(*m_peerWindows, m_peerWindows->receivingPeer());
  }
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

void dealWithTheData::releaseFileHandleWithDelay() {
  m_transferFinisher->releaseFileHandleWithDelay(nullptr);
}

void dealWithTheData::disconnectMainSocketWithDelay() {
  m_transferFinisher->disconnectMainSocketWithDelay();
}

void dealWithTheData::abandonIncomingTransferForQuit() {
  m_transferFinisher->abandonIncomingTransferForQuit();
}

void dealWithTheData::setWorkspace(Workspace* workspace) {
  m_transferFinisher->setWorkspace(workspace);
}

QString dealWithTheData::getMACAddressForIP(const QString& destination) {
  return MacAddresses::getMACAddressForIP(
      destination, peers.tables, wol.macAddressesForIP,
      m_services.settings->stringForKey(kLastChosenDestinationKey));
}

QString dealWithTheData::currentMACAddressForIP(const QString& destination) const {
  return MacAddresses::lookUp(MacAddresses::addressForDestination(peers.tables, destination));
}

bool dealWithTheData::isTrustedPeer(const QString& address) const {
  const QString mac = currentMACAddressForIP(address);
  return mac != QLatin1String(MacAddresses::kUnknown) &&
         peers.trustedClients.contains(mac, Qt::CaseInsensitive);
}

void dealWithTheData::alwaysTrustThisDevice(bool checked) {
  const QString host = connections.receivingSocket != nullptr
                           ? connections.receivingSocket->connectedHost()
                           : QString();
  const QString mac = currentMACAddressForIP(host);
  qCInfo(lcEngine).noquote()
      << QStringLiteral("alwaysTrustThisDevice: %1 %2 %3").arg(checked ? 1 : 0).arg(host, mac);
  if (!checked || mac == QLatin1String(MacAddresses::kUnknown) ||
      peers.trustedClients.contains(mac, Qt::CaseInsensitive)) {
    return;
  }
  peers.trustedClients.append(mac);
  m_services.settings->setObject(kTrustedClientsKey, peers.trustedClients);
}

// Chat lines and clipboard exchanges go to the message roles.
void dealWithTheData::handleIncomingChatLine(const QString& text) {
  AsyncSocket* socket = connections.receivingSocket;
  const QString address = socket != nullptr ? socket->connectedHost() : QString();
  transfer.incomingDataType = QStringLiteral("1");
  // The message's window brings the application forward, when it opens.
  qCInfo(lcEngine).noquote() << "receiving chat message:" << text.trimmed();
  m_incomingMessages->showIncomingMessage(text, address);
  m_services.desktop.status->setFiles(QStringLiteral("done!"));
  TransferFinisher::closeAfterWriting(connections.receivingSocket);
  connections.receivingSocket = nullptr;
  getRidOfWindowResidue();
  finishUp();
}

void dealWithTheData::heldBackMessagesNoticeClosed() {
  m_peerWindows->heldBackNoticeClosed();
}

void dealWithTheData::answerClipboardRequest(const QString& /*text*/) {
  m_peerRequests->answerClipboardRequest(connections.receivingSocket);
}

void dealWithTheData::handleClipboardReply(const QString& text) {
  m_peerRequests->handleClipboardReply(connections.myClipboardSocket, text);
}

// --- messages, clipboard, WOL, network ---

void dealWithTheData::makeMessageRoles() {
  m_networkChanges = std::make_unique<NetworkChanges>(*this);
  m_handedInPaths = std::make_unique<HandedInPaths>(*this);
  m_peerRequests = std::make_unique<PeerRequests>(*this);
  m_incomingMessages = std::make_unique<IncomingMessages>(*this);
}

void dealWithTheData::getBroadcastIP() {
  WOLController::getBroadcastIP(wol.broadcastArray);
}

void dealWithTheData::changeWOLSetting() {
  if (m_services.settings->boolForKey(QStringLiteral("WOL"))) {
    getBroadcastIP();
  }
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

void dealWithTheData::makeDiscoveryRoles() {
  m_bonjourPublisher = std::make_unique<BonjourPublisher>(*this);
  m_bonjourBrowser = std::make_unique<BonjourBrowser>(*this);
  m_destinationList = std::make_unique<DestinationList>(*this);
  m_startupSequence = std::make_unique<StartupSequence>(*this);
}

void dealWithTheData::setupService() {
  m_bonjourPublisher->setupService();
}

void dealWithTheData::setMdnsService(MdnsService* mdns) {
  if (m_mdns != nullptr) {
    m_mdns->setHostNameChangedCallback({});
  }
  m_mdns = mdns;
  if (m_mdns != nullptr) {
    m_mdns->setHostNameChangedCallback([this] { ownHostNameChanged(); });
  }
}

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
