/*
 * Opens the connections between peers and decides what their ends mean. An accepted connection
 * goes to startReceivingOn unless a transfer is running. A send starts in
 * connectToChosenDestination, which arms a connect timer and, after a delay, may race a second
 * address for the same host. The first socket to connect becomes mySocket and firstExchange sends
 * the metadata; a timeout instead tries another name or address until the retries run out and
 * giveUp schedules the cancel. Connections holds the shared sockets and timers, and its pointers
 * tell the signal handlers which role a socket has, so they must be updated before a handler
 * relies on them.
 */
#include "engine/transfer/peerconnector.h"

#include <QHostAddress>
#include <QMetaObject>

#include <cerrno>

#include "engine/discovery/ownhost.h"
#include "engine/discovery/peertrust.h"
#include "engine/discovery/wolcontroller.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/destinationentries.h"
#include "engine/protocol/peerprotocol.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

const QString kFirewallText = QStringLiteral(
    "Make sure their firewall is configured to allow access to port 5052, or try connecting to "
    "the destination machine directly by choosing 'Add Destination' in the Flicklet menu and "
    "entering its IP number or host name manually.");

// noquote keeps QDebug from putting quotation marks around the QString.
void logLine(const QString& line) {
  qCInfo(lcEngine).noquote() << line;
}

}  // namespace

PeerConnector::PeerConnector(Context context) : m_c(std::move(context)) {}

PeerConnector::~PeerConnector() = default;

// A setting outside 2 to 65535 means the default port. The range is checked on the 64-bit value
// before the cast, because 70000 cast to quint16 would wrap to 4464 and look like a valid port.
quint16 PeerConnector::listeningPortForSetting(qint64 customPort) {
  if (customPort >= 2 && customPort <= 65535) {
    return quint16(customPort);
  }
  return kDefaultPeerPort;
}

quint16 PeerConnector::listeningPort() const {
  return m_listeningPort;
}

// A port fixed by the services wins over the user's setting. A fixed value of 0 asks the system to
// choose; once it has chosen, the picked port is returned here, so listening again reuses the same
// number.
quint16 PeerConnector::portToListenOn() const {
  const std::optional<quint16>& fixed = m_c.services.peerListenPort;
  if (fixed) {
    return *fixed != 0 ? *fixed : m_pickedPort;
  }
  return listeningPortForSetting(m_c.services.settings->value(settingkeys::customPort));
}

void PeerConnector::listenForIncomingConnections() {
  qCInfo(lcEngine, "new acceptor socket");
  Connections& connections = m_c.connections;
  // The old listener has to let go of its port first, or the new acceptor could fail to bind to
  // the same number.
  releaseSocket(connections.acceptor);
  auto* acceptor = new AsyncSocket(&m_c.owner);
  connections.acceptor = acceptor;
  connect(acceptor, &AsyncSocket::newSocketAccepted, this,
          [this](AsyncSocket* socket) { onSocketDidAcceptNewSocket(socket); });
  const quint16 port = portToListenOn();
  if (acceptor->acceptOnPort(port)) {
    // The port is read back from the socket because a request for port 0 is bound to a number the
    // system picks.
    m_listeningPort = acceptor->localPort();
    connections.socketConnectionAttempts = 1;
    if (port == 0) {
      m_pickedPort = m_listeningPort;
      m_c.listenerBoundPickedPort(m_listeningPort);
    }
    return;
  }
  m_listeningPort = 0;
  qCInfo(lcEngine, "couldn't bind to port %i", int(port));
  // The count before this failure decides whether to retry. A success sets it to 1, so the first
  // failure afterwards compares 1 and leaves 2; once the count passes kMaxListenRetriesBefore no
  // further timer is started. The failed acceptor stays in Connections until the next attempt or a
  // stop releases it.
  const int before = connections.socketConnectionAttempts++;
  if (before <= kMaxListenRetriesBefore) {
    connections.tryListeningAgainTimer = m_c.services.clock->startTimer(
        std::chrono::milliseconds(kListenRetryMs), false, [this] { tryAgain(); });
  }
}

void PeerConnector::tryAgain() {
  qCInfo(lcEngine, "try again");
  listenForIncomingConnections();
}

// Dropping the retry timer keeps a pending attempt from reopening the listener after the stop.
// m_pickedPort is left alone, so a later start can return to the port peers were told about.
void PeerConnector::stopListeningForIncomingConnections() {
  // The published service stops with the discovery layer; here the listener.
  m_c.connections.tryListeningAgainTimer.reset();
  releaseSocket(m_c.connections.acceptor);
  m_c.connections.acceptor = nullptr;
  m_listeningPort = 0;
}

// Accepts null. The connection closes now but the object is deleted from the event loop, since
// this can run inside a signal of that very socket. The caller clears its own pointer in
// Connections.
void PeerConnector::releaseSocket(AsyncSocket* socket) {
  if (socket == nullptr) {
    return;
  }
  socket->disconnectNow();
  socket->deleteLater();
}

// The owner object is the parent and so owns the socket. Signals are wired before the caller
// connects, so an early result is not lost.
AsyncSocket* PeerConnector::makePeerSocket() {
  auto* socket = new AsyncSocket(&m_c.owner);
  wire(socket, false);
  return socket;
}

// An accepted socket gets only the two closing signals here, while one of ours also reports
// connects, reads and writes. The lambdas may hold the raw pointer because Qt drops these links
// when the socket or this object is destroyed.
void PeerConnector::wire(AsyncSocket* socket, bool accepted) {
  if (!accepted) {
    connect(socket, &AsyncSocket::connectedToHost, this,
            [this, socket](const QString& host, quint16 port) {
              onSocketDidConnectToHost(socket, host, port);
            });
    connect(socket, &AsyncSocket::readCompleted, this,
            [this, socket](const QByteArray& data, long tag) {
              m_c.onSocketDidReadData(socket, data, tag);
            });
    connect(socket, &AsyncSocket::writeCompleted, this,
            [this, socket](long tag) { m_c.onSocketDidWriteDataWithTag(socket, tag); });
    connect(socket, &AsyncSocket::writeProgressed, this,
            [this, socket](long tag, quint64 done, quint64 total) {
              m_c.onSocketWriteProgress(socket, tag, done, total);
            });
  }
  connect(socket, &AsyncSocket::willDisconnect, this, [this, socket](const SocketError& error) {
    onSocketWillDisconnectWithError(socket, error);
  });
  connect(socket, &AsyncSocket::disconnected, this,
          [this, socket] { onSocketDidDisconnect(socket); });
}

void PeerConnector::onSocketDidAcceptNewSocket(AsyncSocket* socket) {
  if (m_c.transfer.transferInProgress) {
    // Busy: the new connection is not kept, so it closes at once.
    releaseSocket(socket);
    return;
  }
  // Ownership moves to the same object that owns outgoing sockets, so the connection does not
  // depend on the acceptor's lifetime.
  socket->setParent(&m_c.owner);
  wire(socket, true);
  m_c.startReceivingOn(socket);
}

bool PeerConnector::isIPv4Form(const QString& host) {
  const QStringList parts = host.split(QLatin1Char('.'));
  if (parts.size() != 4) {
    return false;
  }
  QHostAddress address;
  return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

// Splits a destination at its first colon. "studio:6000" gives studio and 6000; without a colon
// the port comes from customPortsDict or is the default. A port written in the text takes
// precedence over the table.
PeerConnector::HostAndPort PeerConnector::hostAndPortFor(const QString& chosenHost,
                                                         const PeerTables& tables) {
  HostAndPort result;
  QString host = DestinationEntry::hostWithoutPlaceholder(chosenHost);
  const qsizetype colon = host.indexOf(QLatin1Char(':'));
  if (colon >= 0) {
    const QString portText = host.mid(colon + 1);
    host = host.left(colon);
    qsizetype digits = 0;
    // Only the leading digits count, so "60x0" gives 60. No digits, 0, a value above 65535 or one
    // too long for 64 bits all end as port 0, not as the default.
    while (digits < portText.size() && portText.at(digits).isDigit()) {
      ++digits;
    }
    const qint64 port = portText.left(digits).toLongLong();
    result.port = port > 0 && port <= 65535 ? quint16(port) : 0;
  } else {
    result.port = tables.customPortsDict.value(host, kDefaultPeerPort);
  }
  result.host = host;
  return result;
}

// findMyHost can return a comma-separated list; only its first entry is compared, in lower case.
QString PeerConnector::ownHostLower() const {
  return m_c.ownHost.findMyHost().section(QLatin1Char(','), 0, 0).toLower();
}

// Finds a table key whose IPv4 or link-local address matches, skipping this machine's own entries
// so a retry does not connect to ourselves. A key that is not an IPv4 address is returned at once.
// With preferNames the first matching address key serves as a fallback, and that can be the
// address that was looked up; without it the result is then empty.
QString PeerConnector::nameForAddress(const QString& address, bool preferNames) const {
  const QString own = ownHostLower();
  QString firstAddressKey;
  const auto& hosts = m_c.peers.tables.hostsDictionary;
  for (auto it = hosts.cbegin(); it != hosts.cend(); ++it) {
    const QString lower = it.key().toLower();
    if (lower.startsWith(QLatin1String("localhost")) || lower == own) {
      continue;
    }
    if (it.value().ipv4 != address && it.value().linkLocal != address) {
      continue;
    }
    if (!isIPv4Form(it.key())) {
      return it.key();
    }
    if (preferNames && firstAddressKey.isEmpty()) {
      firstAddressKey = it.key();
    }
  }
  return firstAddressKey;
}

// Gives the other way to reach a host: a name for an address, or an address for a name, with
// link-local used only when there is no IPv4. The result is empty when the table knows no
// alternative.
QString PeerConnector::secondAddressFor(const QString& host) const {
  if (isIPv4Form(host)) {
    return nameForAddress(host, false);
  }
  const auto& hosts = m_c.peers.tables.hostsDictionary;
  const auto it = hosts.constFind(host);
  if (it == hosts.cend()) {
    return {};
  }
  return !it->ipv4.isEmpty() ? it->ipv4 : it->linkLocal;
}

// The timer holds a guarded pointer, so if the socket is deleted before it fires the handler sees
// null and gives up. The socket is also recorded, because firstExchange ends the timer only for
// that socket or for mySocket.
void PeerConnector::armConnectTimer(AsyncSocket* socket, int ms) {
  QPointer<AsyncSocket> target(socket);
  m_c.connections.couldNotConnectTimerSocket = target;
  m_c.connections.couldNotConnectTimer = m_c.services.clock->startTimer(
      std::chrono::milliseconds(ms), false, [this, target] { couldNotConnectTimeout(target); });
}

// The closing handlers read a running connect timer as "still connecting": while it runs, a failed
// attempt is left to the retry logic.
bool PeerConnector::connectTimerPending() const {
  const TimerHandle& timer = m_c.connections.couldNotConnectTimer;
  return timer && timer->isActive();
}

void PeerConnector::connectToChosenDestination() {
  Connections& connections = m_c.connections;
  Settings& settings = *m_c.services.settings;
  const DesktopViews& desktop = m_c.services.desktop;
  const PeerTables& tables = m_c.peers.tables;

  // Whatever is left of an earlier send goes first, including its race timer, which could
  // otherwise fire a second connect into the new send.
  releaseSocket(connections.mySocket);
  connections.mySocket = nullptr;
  releaseSocket(connections.myParallelSocket);
  connections.myParallelSocket = nullptr;
  m_parallelTimer.reset();

  // Removed before the lookup so that a link-local address from an earlier destination cannot be
  // tried for this one.
  settings.remove(settingkeys::linklocalHostToTry);
  const QString settingHost = settings.value(settingkeys::chosenDestination);
  if (const auto it = tables.hostsDictionary.constFind(settingHost);
      it != tables.hostsDictionary.cend() && !it->linkLocal.isEmpty()) {
    settings.set(settingkeys::linklocalHostToTry, it->linkLocal);
  }
  // One budget for the whole send: retries by name, by address and by link-local all draw on it.
  connections.FlickletTakes = kRetriesPerSend;

  QString host = settingHost;
  // For this kind of user the destination comes from the send state instead of the setting, and is
  // replaced by its table address where one is known, IPv4 before link-local.
  if (m_c.isLastDroppedUserIOS()) {
    host = m_c.send.chosenDestination;
    if (const auto it = tables.hostsDictionary.constFind(host);
        it != tables.hostsDictionary.cend()) {
      if (!it->ipv4.isEmpty()) {
        host = it->ipv4;
      } else if (!it->linkLocal.isEmpty()) {
        host = it->linkLocal;
      }
    }
  }
  const HostAndPort target = hostAndPortFor(host, tables);
  // From here the host is stored without its port or placeholder. Retries read host and port back
  // from the two lastChosen settings below, so both must be set before the timer can fire.
  m_c.send.chosenDestination = target.host;
  m_c.platform.sendingPort = target.port;

  AsyncSocket* socket = makePeerSocket();
  connections.mySocket = socket;
  connections.raceSocketWon = false;
  settings.set(settingkeys::lastChosenDestination, target.host);
  settings.set(settingkeys::lastChosenPort, target.port);

  if (!socket->connectToHost(target.host, target.port)) {
    qCInfo(lcEngine, "couldn't connect");
    desktop.messageWindows->bringApplicationForward();
    desktop.classicWindows->closeClassicWindows();
    // Queued so that the alert opens from the event loop, after cancelTransfer below has run, and
    // not in the middle of this call.
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_c.services.alerts->showMessage(
              AlertStyle::Informational,
              QStringLiteral("Unable to connect to the chosen destination..."), kFirewallText);
        },
        Qt::QueuedConnection);
    m_c.cancelTransfer();
    return;
  }
  armConnectTimer(socket, kConnectTimerMs);
  const QString second = secondAddressFor(target.host);
  if (!second.isEmpty() && second != target.host) {
    const quint16 port = target.port;
    m_parallelTimer =
        m_c.services.clock->startTimer(std::chrono::milliseconds(kParallelDelayMs), false,
                                       [this, second, port] { fireParallelConnect(second, port); });
  }
  desktop.dataWindow->showDataWindow();
  desktop.dropZone->fadeDropZone();
}

void PeerConnector::fireParallelConnect(const QString& address, quint16 port) {
  Connections& connections = m_c.connections;
  // The delay may have outlived its purpose: the race is decided, the send is gone or the primary
  // is already up.
  if (connections.raceSocketWon || connections.mySocket == nullptr ||
      connections.mySocket->isConnected()) {
    return;
  }
  releaseSocket(connections.myParallelSocket);
  AsyncSocket* parallel = makePeerSocket();
  connections.myParallelSocket = parallel;
  logLine(QStringLiteral("race: firing parallel connect to %1").arg(address));
  if (!parallel->connectToHost(address, port)) {
    // A parallel connect that fails at once is dropped quietly; the primary and its timer carry
    // on. The pointer is cleared before the release so a closing signal finds a socket without a
    // role.
    connections.myParallelSocket = nullptr;
    releaseSocket(parallel);
  }
}

void PeerConnector::wakeOnLan(const QString& host) {
  if (m_c.services.settings->value(settingkeys::WOL)) {
    WOLController::WOLToMAC(m_c.trust.getMACAddressForIP(host), m_c.wol.broadcastArray);
  }
}

// Reuses the same socket object, so mySocket keeps its identity through retries. Once the attempt
// has started, the new host is stored because couldNotConnectTimeout reads it to choose what to
// try next.
bool PeerConnector::retryOn(AsyncSocket* socket, const QString& host, const char* failLog) {
  Settings& settings = *m_c.services.settings;
  const quint16 port = quint16(settings.value(settingkeys::lastChosenPort));
  socket->disconnectNow();
  if (!socket->connectToHost(host, port)) {
    logLine(QString::fromLatin1(failLog).arg(host));
    return false;
  }
  armConnectTimer(socket, kRetryTimerMs);
  settings.set(settingkeys::lastChosenDestination, host);
  return true;
}

void PeerConnector::couldNotConnectTimeout(const QPointer<AsyncSocket>& socket) {
  Connections& connections = m_c.connections;
  Settings& settings = *m_c.services.settings;
  const QString host = settings.value(settingkeys::lastChosenDestination);
  logLine(QStringLiteral("couldNotConnectTimeout: %1, retries left %2")
              .arg(host)
              .arg(connections.FlickletTakes));
  m_c.services.desktop.statusItem->signalRetry();
  wakeOnLan(host);
  if (socket == nullptr) {
    giveUp();
    return;
  }
  const bool isAddress = host.contains(QLatin1Char('.')) && isIPv4Form(host);
  const auto& hosts = m_c.peers.tables.hostsDictionary;

  // A name the table knows: go on with its address, in case name resolution is what failed.
  if (!isAddress && hosts.contains(host) && connections.FlickletTakes >= 1) {
    --connections.FlickletTakes;
    const PeerHostInfo info = hosts.value(host);
    const QString next = !info.ipv4.isEmpty() ? info.ipv4 : info.linkLocal;
    logLine(QStringLiteral("retrying with secondary info: %1").arg(next));
    wakeOnLan(next);
    retryOn(socket, next, "couldNotConnectTimeout for IP number: %1");
    return;
  }
  // The last attempt was to an address. Names are preferred, but another entry that is itself an
  // address will do.
  if (isAddress && connections.FlickletTakes >= 1) {
    const QString next = nameForAddress(host, true);
    --connections.FlickletTakes;
    if (next.isEmpty()) {
      // No other name for this address: the attempt in progress goes on,
      // bounded by the same retries as any other.
      logLine(QStringLiteral("couldNotConnectTimeout: still waiting for %1").arg(host));
      armConnectTimer(socket, kRetryTimerMs);
      return;
    }
    logLine((isIPv4Form(next) ? QStringLiteral("retrying connection to: %1")
                              : QStringLiteral("retrying with hostname: %1"))
                .arg(next));
    wakeOnLan(host);
    retryOn(socket, next, "couldNotConnectTimeout retry failed: %1");
    return;
  }
  // Reached with retries left only for a name missing from the table, because the branches above
  // return for the rest. The stored address is removed after use, so it serves one retry per send.
  const QString linkLocal = settings.value(settingkeys::linklocalHostToTry);
  if (!linkLocal.isEmpty() && connections.FlickletTakes >= 1) {
    --connections.FlickletTakes;
    logLine(QStringLiteral("retrying with linklocal info: %1").arg(linkLocal));
    wakeOnLan(linkLocal);
    retryOn(socket, linkLocal, "couldNotConnectTimeout for IP number: %1");
    settings.remove(settingkeys::linklocalHostToTry);
    return;
  }
  giveUp();
}

// Ends the race and the attempt, then leaves the error on show for kGiveUpCancelMs before the
// transfer is cancelled. mySocket is closed but its pointer is kept.
void PeerConnector::giveUp() {
  const DesktopViews& desktop = m_c.services.desktop;
  Connections& connections = m_c.connections;
  connections.couldNotConnectTimer.reset();
  m_parallelTimer.reset();
  releaseSocket(connections.myParallelSocket);
  connections.myParallelSocket = nullptr;
  if (connections.mySocket != nullptr) {
    connections.mySocket->disconnectNow();
  }
  desktop.status->setMessage(QStringLiteral("error: remote  "));
  desktop.status->setFiles(QStringLiteral("host not available"));
  desktop.statusItem->setAlertVisible(true);
  connections.cancelTimer = m_c.services.clock->startTimer(
      std::chrono::milliseconds(kGiveUpCancelMs), false, [this] { cancelTimeout(); });
  m_c.services.notifier->postUserNotification(QStringLiteral("Remote host not available."), {}, {},
                                              {});
}

// Ends only what is not yet connected. The parallel attempt always goes, but a primary that is
// already up keeps its connection and its timer is not touched.
void PeerConnector::stopConnecting() {
  Connections& connections = m_c.connections;
  m_parallelTimer.reset();
  if (connections.myParallelSocket != nullptr) {
    AsyncSocket* parallel = connections.myParallelSocket;
    connections.myParallelSocket = nullptr;
    releaseSocket(parallel);
  }
  if (connections.mySocket != nullptr && !connections.mySocket->isConnected()) {
    connections.couldNotConnectTimer.reset();
    connections.mySocket->disconnectNow();
  }
}

void PeerConnector::cancelTimeout() {
  m_c.cancelTransfer();
}

// The transfer is cancelled from the answer callback, so it stays as it is while the alert is
// open.
void PeerConnector::showCouldNotConnectAlert() {
  const DesktopViews& desktop = m_c.services.desktop;
  desktop.classicWindows->closeClassicWindows();
  desktop.messageWindows->bringApplicationForward();
  m_c.services.alerts->showAlert(
      AlertRequest{AlertStyle::Critical,
                   QStringLiteral("Unable to connect to the chosen destination after trying for 10 "
                                  "seconds..."),
                   kFirewallText,
                   {QStringLiteral("OK")},
                   {}},
      [this](const AlertAnswer&) {
        m_c.services.desktop.classicWindows->closeClassicWindows();
        m_c.cancelTransfer();
      });
}

// Settles the race between the primary and the parallel socket; chat and clipboard sockets skip it
// and go straight to firstExchange.
void PeerConnector::onSocketDidConnectToHost(AsyncSocket* socket, const QString& host,
                                             quint16 /*port*/) {
  Connections& connections = m_c.connections;
  const bool isPrimary = socket == connections.mySocket;
  const bool isParallel = socket == connections.myParallelSocket;
  if (isPrimary || isParallel) {
    // A parallel latecomer is deleted, but a late primary is only closed because mySocket still
    // points to it.
    if (connections.raceSocketWon) {
      logLine(QStringLiteral("race: latecomer %1 arrived after winner; discarding")
                  .arg(isParallel ? QStringLiteral("parallel") : QStringLiteral("primary")));
      if (isParallel) {
        connections.myParallelSocket = nullptr;
        releaseSocket(socket);
      } else {
        socket->disconnectNow();
      }
      return;
    }
    connections.raceSocketWon = true;
    m_parallelTimer.reset();
    if (isParallel && connections.mySocket != nullptr) {
      logLine(QStringLiteral("race: parallel socket (%1) won — promoting").arg(host));
      AsyncSocket* primary = connections.mySocket;
      // Promotion has to come before firstExchange, which sends the metadata only on mySocket. The
      // loser is released after the pointers have moved, so its closing is no longer taken for the
      // end of the send.
      connections.mySocket = socket;
      connections.myParallelSocket = nullptr;
      releaseSocket(primary);
      // Records the address that really connected in place of the one first chosen.
      m_c.services.settings->set(settingkeys::lastChosenDestination, host);
    } else if (isPrimary && connections.myParallelSocket != nullptr) {
      AsyncSocket* parallel = connections.myParallelSocket;
      connections.myParallelSocket = nullptr;
      releaseSocket(parallel);
    }
  }
  firstExchange(socket);
}

void PeerConnector::firstExchange(AsyncSocket* socket) {
  Connections& connections = m_c.connections;
  // Only the connect of the socket under test (or the winner of the send's
  // race) ends the connect timer; a receipt connecting meanwhile must not
  // stop a send's retries.
  if (socket == connections.couldNotConnectTimerSocket || socket == connections.mySocket) {
    connections.couldNotConnectTimer.reset();
  }
  // A chat line or receipt is only written; no read is queued, because no reply is expected on
  // this socket.
  if (socket == connections.myChatSocket) {
    const PeerWriteSpec spec = peerWriteSpec(PeerWrite::ChatLine);
    socket->writeData(m_c.chat.chatString.toUtf8(), spec.timeoutSeconds, spec.tag);
  }
  if (socket == connections.mySocket && socket->isConnected()) {
    // The read is queued before the metadata goes out, so the receiver's first line finds a reader
    // waiting. It has no timeout, since the answer may take as long as the receiver likes.
    socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
    m_c.sendMetaData();
  }
  if (socket == connections.myClipboardSocket) {
    const PeerWriteSpec spec = peerWriteSpec(PeerWrite::ClipboardRequest);
    socket->writeData(m_c.chat.getClipboardString.toUtf8(), spec.timeoutSeconds, spec.tag);
    // The reply to a clipboard request ends with its own delimiter, unlike the line read used for
    // a send.
    socket->readDataToData(QByteArray(kPeerClipboardReplyDelimiter), kPeerNoTimeout,
                           PeerTag::LineRead);
  }
}

// Works out what the end of a connection means from the socket's role first and the error second.
// The order of the checks matters: sockets without a role and side connections during a file
// transfer must leave before the branches that finish or cancel, or they would end a transfer that
// is not theirs.
void PeerConnector::onSocketWillDisconnectWithError(AsyncSocket* socket, const SocketError& error) {
  Connections& connections = m_c.connections;
  TransferShared& transfer = m_c.transfer;
  const ReceiveState& receive = m_c.receive;
  // Losing the parallel attempt costs nothing, as the primary is still connecting under its own
  // timer.
  if (socket == connections.myParallelSocket) {
    logLine(QStringLiteral("race: parallel socket failed (err %1) — letting primary proceed")
                .arg(error.code));
    connections.myParallelSocket = nullptr;
    socket->deleteLater();
    return;
  }
  const bool isSend = socket == connections.mySocket;
  const bool isReceive = socket == connections.receivingSocket;
  if (!isSend && !isReceive && socket != connections.myChatSocket &&
      socket != connections.myClipboardSocket) {
    return;  // a socket the controller no longer holds
  }
  // An orderly close becomes 0, so it cannot match one of the errno values tested below.
  const int code = error.isOrderlyClose() ? 0 : error.code;

  // The end of a chat line's, receipt's or clipboard request's connection
  // never ends a file transfer that is under way in either direction.
  const bool fileTransferRunning =
      m_c.sendIsUnderway() || (receive.myHandle && transfer.transferInProgress);
  if (!isSend && !isReceive && fileTransferRunning) {
    return;
  }
  // Our chat line or receipt was finished when it was written; the peer
  // closing that connection says nothing about its connection to us, whose
  // line (the next message) may still be on its way.
  const AsyncSocket* incoming = connections.receivingSocket;
  if (socket == connections.myChatSocket && incoming != nullptr && incoming->isConnected()) {
    return;
  }

  // With the network down an immediate retry would fail too. The timer is started afresh with
  // kRetryTimerMs and the retry is left to its timeout, which also spends from the budget.
  if (isSend && (code == ENETDOWN || code == ENETUNREACH) && connectTimerPending() &&
      !transfer.transferInProgress) {
    qCInfo(lcEngine, "ENETDOWN detected — backing off 2s before retry");
    armConnectTimer(socket, kRetryTimerMs);
    return;
  }
  // Shows the refusal without cancelling. The connect timer is left running, so a send that is
  // still connecting can yet be retried.
  if (code == ECONNREFUSED) {
    const DesktopViews& desktop = m_c.services.desktop;
    desktop.status->setMessage(QStringLiteral("connection refused"));
    desktop.status->setFiles(QStringLiteral("wait a few seconds and try again."));
    desktop.dataWindow->stopDataWindowAnimation();
    return;
  }
  if (isSend) {
    // While connecting the connect timer decides. Once the metadata went out,
    // a close before the payload (or the stream's end line) was handed over
    // is a failed send; after that the receiver's orderly close accepts it
    // and a reset refuses it; after the send ended the close means nothing.
    if (connectTimerPending()) {
      return;
    }
    if (m_c.sendAwaitsReceiverVerdict()) {
      m_c.receiverClosedSend(error.isOrderlyClose());
      return;
    }
    if (m_c.sendIsUnderway()) {
      qCInfo(lcEngine, "connection closed before the payload was sent (err %d)", code);
      m_c.cancelTransfer();
    }
    return;
  }
  if (isReceive && transfer.transferInProgress) {
    // The peer went away before the announced payload (or the stream's end
    // line) arrived: the partial file is not a received file. With the
    // receive complete (or a send of ours under way) the close means nothing.
    if (!transfer.transferDone) {
      m_c.cancelTransfer();
    }
    return;
  }
  // A clipboard connection that closes in order has done its work even if the operation was
  // cancelled. The others finish only when nothing was cancelled and no connect is pending.
  if (error.isOrderlyClose()) {
    if (socket == connections.myClipboardSocket ||
        (!transfer.operationCancelled && !connectTimerPending())) {
      m_c.finishUp();
      return;
    }
    applyGeneralRule();
    return;
  }
  // The peer broke the connection off, which counts as a cancel.
  if (code == EPIPE || code == ECONNRESET) {
    m_c.cancelTransfer();
    return;
  }
  applyGeneralRule();
}

// During a transfer, a finished payload with no connect pending wins even over a cancel. Otherwise
// a cancelled operation is cancelled, and one not cancelled is finished unless a connect is
// pending, in which case nothing happens and the timer decides. Without a transfer the operation
// is marked cancelled and the window fades.
void PeerConnector::applyGeneralRule() {
  TransferShared& transfer = m_c.transfer;
  SendState& send = m_c.send;
  if (transfer.transferInProgress) {
    if (send.finishedWritingPayloadData && !connectTimerPending()) {
      m_c.finishUp();
    } else if (transfer.operationCancelled) {
      m_c.cancelTransfer();
    } else if (!connectTimerPending()) {
      m_c.finishUp();
    }
    return;
  }
  transfer.operationCancelled = true;
  m_c.services.desktop.dataWindow->fadeOutSlowly();
}

// Runs for each wired socket whatever its role; getGoing receives the transfer flag as it stands
// at this moment.
void PeerConnector::onSocketDidDisconnect(AsyncSocket* /*socket*/) {
  m_c.getGoing(m_c.transfer.transferInProgress);
}

}  // namespace flicklet
