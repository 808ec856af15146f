#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "platform/asyncsocket.h"

namespace flicklet {

class AsyncSocket;
class OwnHost;
class PeerTrust;

// Every TCP connection between this machine and a peer: the listener and
// the one held incoming connection, the outgoing connection of a send with
// its race to the peer's other address and its retries, the first exchange
// of each socket once it connects, and what each error and close means for
// the transfer in hand.
class PeerConnector final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PeerConnector)

 public:
  static constexpr int kListenRetryMs = 5000;
  static constexpr int kMaxListenRetriesBefore = 198;  // 199 attempts in a row
  static constexpr int kConnectTimerMs = 1500;
  static constexpr int kRetryTimerMs = 2000;
  static constexpr int kParallelDelayMs = 150;
  static constexpr int kGiveUpCancelMs = 3000;
  static constexpr int kRetriesPerSend = 3;

  // The sockets it owns, the state a connect reads and the roles a
  // connection's events go to.
  struct Context {
    const ControllerServices& services;
    QObject& owner;  // parent of the listener and the peer sockets
    PlatformState& platform;
    PeersAndDestinations& peers;
    Connections& connections;
    TransferShared& transfer;
    SendState& send;
    const ReceiveState& receive;  // read: whether a receive holds its file
    ChatAndClipboard& chat;
    WakeOnLanState& wol;
    OwnHost& ownHost;
    PeerTrust& trust;
    std::function<void(bool)> getGoing;
    std::function<void()> cancelTransfer;
    std::function<void()> finishUp;
    std::function<bool()> isLastDroppedUserIOS;
    std::function<void(quint16)> listenerBoundPickedPort;
    std::function<void(AsyncSocket*)> startReceivingOn;
    std::function<void(AsyncSocket*, const QByteArray&, long)> onSocketDidReadData;
    std::function<void()> sendMetaData;
    std::function<bool()> sendIsUnderway;
    std::function<bool()> sendAwaitsReceiverVerdict;
    std::function<void(bool)> receiverClosedSend;
    std::function<void(AsyncSocket*, long)> onSocketDidWriteDataWithTag;
    std::function<void(AsyncSocket*, long, quint64, quint64)> onSocketWriteProgress;
  };
  explicit PeerConnector(Context context);
  ~PeerConnector() override;

  void listenForIncomingConnections();
  void tryAgain();
  void stopListeningForIncomingConnections();
  quint16 listeningPort() const;
  // The customPort setting's port, or the services' peerListenPort.
  quint16 portToListenOn() const;

  // The connection steps of a send: host and port, the primary attempt, its
  // timer and the parallel attempt.
  void connectToChosenDestination();
  void fireParallelConnect(const QString& address, quint16 port);
  void couldNotConnectTimeout(const QPointer<AsyncSocket>& socket);
  void cancelTimeout();
  // A cancelled send stops its attempts that have not connected yet.
  void stopConnecting();
  void showCouldNotConnectAlert();

  // A new socket with every callback wired to the roles that handle it.
  AsyncSocket* makePeerSocket();
  // Disconnects and frees a socket the controller no longer holds.
  static void releaseSocket(AsyncSocket* socket);

  // The IPv4 form: four dot-separated decimal parts making an address.
  static bool isIPv4Form(const QString& host);
  // The port a listener uses for the customPort setting (stored value).
  static quint16 listeningPortForSetting(qint64 customPort);
  // The host and port a send connects to, from the chosen destination.
  struct HostAndPort {
    QString host;
    quint16 port = 0;
  };
  static HostAndPort hostAndPortFor(const QString& chosenHost, const PeerTables& tables);

 private:
  void onSocketDidAcceptNewSocket(AsyncSocket* socket);
  void onSocketDidConnectToHost(AsyncSocket* socket, const QString& host, quint16 port);
  void onSocketWillDisconnectWithError(AsyncSocket* socket, const SocketError& error);
  void onSocketDidDisconnect(AsyncSocket* socket);
  void wire(AsyncSocket* socket, bool accepted);
  void applyGeneralRule();
  void firstExchange(AsyncSocket* socket);
  QString secondAddressFor(const QString& host) const;
  QString nameForAddress(const QString& address, bool preferNames) const;
  QString ownHostLower() const;
  void armConnectTimer(AsyncSocket* socket, int ms);
  bool connectTimerPending() const;
  bool retryOn(AsyncSocket* socket, const QString& host, const char* failLog);
  void wakeOnLan(const QString& host);
  void giveUp();

  Context m_c;
  TimerHandle m_parallelTimer;
  quint16 m_listeningPort = 0;
  quint16 m_pickedPort = 0;  // the port the system picked for peerListenPort 0
};

}  // namespace flicklet
