#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "engine/controllerstate.h"
#include "engine/discovery/ownhost.h"
#include "engine/ports/controllerservices.h"
#include "engine/ports/securecopyservices.h"

namespace flicklet {

class NullServices;
class MdnsService;
// Discovery and start-up roles.
class BonjourBrowser;
class BonjourPublisher;
class DestinationList;
class StartupSequence;
struct RemoteDestinationForm;
// Send road roles.
class PayloadSender;
class PeerConnector;
class SendDecisions;
// Receive road roles.
class IncomingFileSetup;
class ReceiveDispatcher;
class TransferFinisher;
class Workspace;
// Messages, clipboard, Wake-on-LAN and network roles.
class HandedInPaths;
class IncomingMessages;
class PeerTrust;
class NetworkChanges;
class PeerRequests;
class PeerWindows;

// The central controller: one instance per process, the facade every other
// part of the program calls by name, and the owner of the transfer state,
// the sockets, the peer tables and the destination list. The behaviour lives
// in the role classes, each made here with the state groups and the sibling
// calls it uses (its Context); this class keeps the fields, wires the roles
// and forwards the entry points to them.
class dealWithTheData final : public QObject, public SecureCopyHost {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(dealWithTheData)

 public:
  // The shared instance the composition root made with init(); asking for
  // it before that is a programming error and stops the program with a
  // message. Both names give the same instance.
  static dealWithTheData* singletonClass();
  static dealWithTheData* sharedInstance();
  // Makes the one instance with these services (the composition root, or a
  // test). When an instance exists already, the services are discarded and
  // that instance is returned.
  static dealWithTheData* init(const ControllerServices& services);
  // Destroys the instance so a test can make a fresh one. Never used by the
  // program, whose controller lives until the process ends.
  static void destroyForTesting();

  ~dealWithTheData() override;

  const ControllerServices& services() const { return m_services; }

  // Field groups.
  PlatformState platform;
  PeersAndDestinations peers;
  Connections connections;
  TransferShared transfer;  // both directions
  SendState send;
  ReceiveState receive;
  ChatAndClipboard chat;
  HandedInFiles handedIn;
  WakeOnLanState wol;
  InterfaceState ui;

  // Small methods of the controller itself.
  bool getForceHeadlessOperation() const { return false; }
  bool isMountainLion() const { return platform.isMountainLion; }
  void setSCPCancelled();
  // Nothing is left on screen between windows here.
  void getRidOfWindowResidue() {}
  void printDebugInfo();
  void closePrefsWindow();
  void controlClipboardPref();

  // SecureCopyHost and the state entry points other subsystems call.
  void getGoing(bool going) override;
  void setTransferInProgress(bool inProgress) override;
  void setMenubarState(TransferPhase state) override;
  void cancelTransfer() override;
  void finishUp() override;
  void addAdditionalRemoteDestination() override;

  // --- send road (connections, own host, drop handling, sending) ---
  // Own host name and addresses.
  QString findMyHost();
  AddressTable getIPAddresses();
  QString getCurrentIP();

  // Peer connections. The listener hands every accepted connection it keeps
  // to startReceivingOn.
  void listenForIncomingConnections();
  void stopListeningForIncomingConnections();
  quint16 listeningPort() const;
  // The port the listener binds and the service publishes.
  quint16 portToListenOn() const;
  // The listener bound a port the system picked: a live publication follows it.
  void listenerBoundPickedPort(quint16 port);
  // The connection steps of a send (after the payload steps).
  void connectToChosenDestination();
  // A socket wired to every handler of the controller (connect, reads,
  // writes, errors); chat, receipt and clipboard sockets are made with it.
  AsyncSocket* makePeerSocket();
  void showCouldNotConnectAlert();
  // Wake-on-LAN before a connect retry; does nothing until that lands.
  void WOLToMAC(const QString& macAddress);
  // A fresh Bonjour scan; does nothing until discovery lands.
  void rescanRendezvousManually();

  // Stored manual and remote destinations into discoveredServices (start-up).
  void loadStoredManualDestinations();

  // Drops and send decisions. A drop on a row of a destination table
  // arrives as the dropped paths and the row.
  bool tableViewValidateDrop(int row);
  bool tableViewAcceptDrop(const QStringList& paths, int row);
  bool sendFilesFromServiceMenu(const QStringList& paths, int clickedIndex);
  void readyToSend(const QString& pathToData);
  void dragActive();
  void dragInactive();
  void checkForWelcomeWindow();
  bool isLastDroppedUserICloud() const;
  bool isLastDroppedUserIOS() const;
  static quint64 sizeOfFolderAtPath(const QString& path);
  static bool isDirAtPath(const QString& path);
  static bool HasResourceFork(const QString& path);

  // Sending the payload.
  void connectToHost(const QString& path);
  void sendMetaData();
  void sendData();
  void onSocketDidWriteDataWithTag(AsyncSocket* socket, long tag);
  void onSocketWriteProgress(AsyncSocket* socket, long tag, quint64 done, quint64 total);
  // From the metadata line until the receiver's verdict on the payload.
  bool sendIsUnderway() const;
  // The payload or end line is handed over and the receiver's close (it
  // accepted) or cancel line or reset (it refused) is awaited.
  bool sendAwaitsReceiverVerdict() const;
  void receiverClosedSend(bool orderly);
  void receiverAcceptedSend();
  // cancelTransfer calls this: a running archive job or tar stream stops,
  // its tool is killed and its output removed, and a connect attempt still
  // under way is dropped. (Also run when transferInProgress goes off.)
  void stopSendRoad();
  void checkToSeeIfWeNeedToDeleteOldArchive();
  void noteArchiveWeMade(const QString& path);
  // Receipts go to the peer's address (the socket's, never a host named in
  // a message) on the port that peer listens on.
  void sendFileReturnReceipt(const QString& host);
  void sendReturnReceipt(const QString& host);

  // --- receive road (dispatcher, incoming files, finishing and cancelling) ---

  // The listener hands over an accepted connection it keeps (the busy check
  // is its own): it becomes receivingSocket, replacing and closing a held
  // one, its reads go to the receive dispatcher and the first line read is
  // armed. Socket errors stay with the listener's handling.
  void startReceivingOn(AsyncSocket* socket);
  // Every completed read of a peer socket (mySocket, receivingSocket,
  // myClipboardSocket) comes here; connect readCompleted to it.
  void onSocketDidReadData(AsyncSocket* socket, const QByteArray& data, long tag);
  void finishUpWithDelay();
  void resetFinishUpBool();
  void removeArchiveAtPath(const QString& path);
  void refreshTransferSounds();
  // Reveals the last received item; with a recent-transfers title, that item.
  void findFileInFinder();
  void findFileInFinder(const QString& menuItemTitle);
  void setServicesFileArray(const QStringList& paths);
  // The delayed closes the finishing and cancelling timers call.
  void releaseFileHandleWithDelay();
  void disconnectMainSocketWithDelay();
  // At quit: a receive under way is abandoned and its partial file removed
  // at once (the quit does not wait for timers).
  void abandonIncomingTransferForQuit();
  // Hardware address of a host or address ("unknown" when none is known).
  // getMACAddressForIP keeps the Wake-on-LAN cache; trust decisions read the
  // neighbour table fresh every time.
  QString getMACAddressForIP(const QString& destination);
  QString currentMACAddressForIP(const QString& destination) const;
  bool isTrustedPeer(const QString& address) const;
  void alwaysTrustThisDevice(bool checked);
  // Reveal and open for received items; the default talks to the desktop's
  // file manager. Not owned; null restores the default.
  void setWorkspace(Workspace* workspace);
  // A chat line on the receiving connection, as the dispatcher handles one.
  void handleIncomingChatLine(const QString& text);
  // The receive road's roles.
  IncomingFileSetup& incomingFileSetup() { return *m_incomingFileSetup; }
  TransferFinisher& transferFinisher() { return *m_transferFinisher; }

  // --- messages, clipboard, WOL, network ---
  // Wake-on-LAN: the broadcast addresses (the list only grows) and the
  // WOL setting's action.
  void getBroadcastIP();
  void changeWOLSetting();
  // Sleep, wake and network changes.
  void networkChangeCallback(const QString& name);
  void newNetworkDiscovered(const QVariantMap& userInfo);
  void machineJustAwokeFromSleep();
  void performMorningRituals();
  void resetBonjourStatus();
  NetworkChanges& networkChanges() { return *m_networkChanges; }
  // Paths handed in by the file manager, a script or an open request.
  void sendFileViaService(const QStringList& paths);
  void setChosenPath(const QString& text);
  QString chosenPath() const;
  bool applicationOpenFile(const QString& path);
  // Outgoing peer requests.
  void getClipboardFromHost(const QString& host);
  void getClipboardFromMenu(const QString& menuTitle);
  void getClipboard(int clickedRow);
  void sendClipboardToHost(const QString& host);
  void sendClipboardFromMenu(const QString& menuTitle);
  void broadcastClipboardToSyncedHosts();
  void sendMessageFromMenu(const QString& menuTitle);
  void sendChatMessageFromMenu();
  // The chat composer's send button, with its recipient and text.
  void sendChatMessageFromButton(const QString& recipient, const QString& text);
  // The incoming message panel and the recent-messages menu.
  void incomingInfo_Dismiss();
  void incomingInfo_Reply();
  void incomingInfo_CopyText();
  void incomingInfo_OpenURL();
  void incomingInfo_OpenPhone();
  void displayPreviousMessage(const QString& title);
  void clearRecentIncomingMessagesMenu();
  void loadRecentIncomingMessages();
  PeerRequests& peerRequests() { return *m_peerRequests; }
  // The bounds on windows other machines can open; it stands in front of
  // services().alerts.
  PeerWindows& peerWindows() { return *m_peerWindows; }
  // The "N more messages" notice was closed.
  void heldBackMessagesNoticeClosed();
  IncomingMessages& incomingMessages() { return *m_incomingMessages; }

  // --- discovery and start-up ---
  // The mDNS layer; without one nothing is published or browsed (manual
  // destinations only). Not owned; set before awakeFromNib. Its host name is
  // this machine's own name, followed when the daemon renames the host.
  void setMdnsService(MdnsService* mdns);
  MdnsService* mdnsService() const { return m_mdns; }
  // The daemon's host name changed: look it up afresh and publish under it.
  void ownHostNameChanged();
  // Publishing.
  void setupService();
  void stopService();
  void startService();
  QString getBonjourServiceVariables();
  static QString garbledString(const QString& address);
  static QString ungarbledString(const QString& scrambled);
  // Browsing and resolving.
  void setupBrowser();
  void rescanRendezvous();
  void rescanDiscoveredHosts();
  void cleanUpDuplicates();
  // The destination list.
  void sortDestinations();
  void sortClipboardMenu();
  // The cloud folder's row into the list (once) and the tables reloaded.
  void addICloudDestination();
  // A stored manual or remote row the user removed (and its keychain item).
  void forgetStoredDestination(const QString& entry);
  // Start-up and shut-down.
  void resetPrefs();
  void applicationWillTerminate();
  void switchHandler(bool becameActive);
  void resetSockets();
  BonjourPublisher& bonjourPublisher() { return *m_bonjourPublisher; }
  BonjourBrowser& bonjourBrowser() { return *m_bonjourBrowser; }
  DestinationList& destinationList() { return *m_destinationList; }
  StartupSequence& startupSequence() { return *m_startupSequence; }
  // Test seam: where the own host's interfaces and names come from.
  OwnHost& ownHostForTesting() { return *m_ownHost; }

 signals:
  void transferInProgressChanged(bool inProgress);

 private:
  explicit dealWithTheData(const ControllerServices& services);

  std::unique_ptr<NullServices> m_nullServices;
  ControllerServices m_services;
  std::unique_ptr<PeerWindows> m_peerWindows;
  MdnsService* m_mdns = nullptr;

  // The roles, declared in the order they are made (a role may hold a
  // reference to one above it), so they go in the reverse order.
  void makeSharedRoles();
  std::unique_ptr<OwnHost> m_ownHost;
  std::unique_ptr<PeerTrust> m_peerTrust;

  // --- receive road and the messages it hands lines to ---
  void makeReceiveRoles();
  std::unique_ptr<TransferFinisher> m_transferFinisher;
  std::unique_ptr<IncomingFileSetup> m_incomingFileSetup;
  std::unique_ptr<PeerRequests> m_peerRequests;
  std::unique_ptr<IncomingMessages> m_incomingMessages;
  std::unique_ptr<ReceiveDispatcher> m_receiveDispatcher;

  // --- send road and handed-in paths ---
  void makeSendRoles();
  std::unique_ptr<PeerConnector> m_peerConnections;
  std::unique_ptr<PayloadSender> m_payloadSender;
  std::unique_ptr<SendDecisions> m_sendDecisions;
  std::unique_ptr<HandedInPaths> m_handedInPaths;

  // --- discovery, network changes and start-up ---
  void makeDiscoveryRoles();
  std::unique_ptr<BonjourPublisher> m_bonjourPublisher;
  std::unique_ptr<DestinationList> m_destinationList;
  std::unique_ptr<BonjourBrowser> m_bonjourBrowser;
  std::unique_ptr<NetworkChanges> m_networkChanges;
  std::unique_ptr<StartupSequence> m_startupSequence;
};

}  // namespace flicklet
