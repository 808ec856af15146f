/*
 * Sends chat lines, clipboard pushes and clipboard requests to a peer, each over a connection of
 * its own, and answers a peer that asks for this machine's clipboard. The public methods build the
 * line, start() creates a request and connectRequest() opens its socket; from there socket signals
 * and a connect timer drive it until finish() destroys it. The requests are owned by m_requests,
 * and callbacks hold raw pointers which they check with find() before use. The data window is
 * shared with file transfers, so its updates are skipped while one is running. Incoming clipboard
 * text is written through the same clipboard the sync manager watches.
 */
#include "engine/messages/peerrequests.h"

#include <QLocale>

#include <cerrno>

#include "engine/dealwiththedata.h"
#include "engine/discovery/wolcontroller.h"
#include "engine/messages/clipboardsyncmanager.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peerprotocol.h"
#include "platform/alerts.h"
#include "platform/asyncsocket.h"
#include "platform/clipboard.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/usernotifier.h"

namespace flicklet {
namespace {

const QString kLastChosenDestinationKey = QStringLiteral("lastChosenDestination");
const QString kLastChosenPortKey = QStringLiteral("lastChosenPort");
const QString kLastSelectedKey = QStringLiteral("last_selected");
const QString kClipboardRequestsKey = QStringLiteral("clipboard_requests");
const QString kWOLKey = QStringLiteral("WOL");
const QString kPlaceholderHost = QStringLiteral("no local destinations");
const QString kAlwaysTrustText = QStringLiteral("Always trust this device");

// An asker gets a fixed text and not a blank reply when the clipboard holds no text.
QString clipboardTextOrEmpty(const Clipboard& clipboard) {
  const QString text = clipboard.text();
  return text.isEmpty() ? QString::fromLatin1(PeerRequests::kEmptyClipboardText) : text;
}

}  // namespace

// One outgoing exchange, from the first connection attempt to its end. It may go through two
// sockets, because a failed first attempt can be repeated at another address.
struct PeerRequests::Request {
  Kind kind = Kind::Chat;
  Target target;
  // Kept here because it is written only once a connection stands, which may be on the second
  // socket.
  QByteArray line;
  // The controller is the socket's parent and may delete it first; the QPointer then turns null
  // and does not dangle.
  QPointer<AsyncSocket> socket;
  TimerHandle connectTimer;
  // Set before the second attempt, so there is no third.
  bool retried = false;
  // Tells a broken exchange from a failed connect, which are reported differently and of which
  // only the latter can be retried.
  bool connected = false;
};

PeerRequests::PeerRequests(dealWithTheData& controller) : m_c(controller) {}

// The sockets are children of the controller, so they would outlive this object if not deleted
// here. Deleting a socket that is already gone is harmless, as the pointer is then null.
PeerRequests::~PeerRequests() {
  for (const auto& request : m_requests) {
    delete request->socket.data();
  }
}

// Splits "name:port", or looks the port up when no colon is given. "studio.local:5000" gives port
// 5000, while "studio.local:abc" and "studio.local:70000" give port 0, which connectRequest()
// treats as nothing to connect to.
PeerRequests::Target PeerRequests::targetFor(const QString& hostText, const PeerTables& tables) {
  Target target;
  const qsizetype colon = hostText.indexOf(QLatin1Char(':'));
  if (colon >= 0) {
    target.host = hostText.left(colon);
    const QString portText = hostText.mid(colon + 1).section(QLatin1Char(':'), 0, 0);
    bool ok = false;
    const int port = portText.toInt(&ok);
    target.port = ok && port > 0 && port <= 65535 ? quint16(port) : 0;
    return target;
  }
  target.host = hostText;
  target.port = tables.customPortsDict.value(hostText, kDefaultPeerPort);
  return target;
}

// Entries are comma-separated with the host first and a name second. A title with a colon is
// matched by its first part: "studio:Ann" finds "studio.local,Ann" because the host contains
// "studio". A title without one must equal the name field exactly. If several entries match, the
// last wins; if none does, the result is empty.
QString PeerRequests::hostFromMenuTitle(const QString& title,
                                        const QStringList& discoveredServices) {
  const bool hasColon = title.contains(QLatin1Char(':'));
  const QString part = title.section(QLatin1Char(':'), 0, 0);
  QString host;
  for (const QString& entry : discoveredServices) {
    const QStringList fields = entry.split(QLatin1Char(','));
    const QString field0 = fields.value(0);
    const bool matches =
        hasColon ? (!part.isEmpty() && field0.contains(part)) : fields.value(1) == title;
    if (matches) {
      host = field0;
    }
  }
  // Cuts the marker and what follows, so "studio.extension_placeholder" yields "studio".
  const qsizetype placeholder = host.indexOf(QLatin1String(".extension_placeholder"));
  if (placeholder >= 0) {
    host.truncate(placeholder);
  }
  return host;
}

bool PeerRequests::transferRunning() const {
  return m_c.transfer.transferInProgress;
}

// findMyHost() returns comma-separated fields, of which the first is sent.
QString PeerRequests::ownHost() {
  return m_c.findMyHost().section(QLatin1Char(','), 0, 0);
}

void PeerRequests::showRequestInDataWindow(const QString& message, const QString& files) {
  // A transfer under way keeps the data window for itself.
  if (transferRunning()) {
    return;
  }
  const DesktopViews& desktop = m_c.services().desktop;
  desktop.dataWindow->showDataWindow();
  desktop.dataWindow->setPercentDoneHidden(true);
  desktop.dataWindow->setCancelImageVisible(true);
  desktop.status->setMessage(message);
  desktop.status->setFiles(files);
}

// Compares addresses without reading through the pointer given, so a callback may pass one whose
// request has already been destroyed and get null back.
PeerRequests::Request* PeerRequests::find(const Request* request) const {
  for (const auto& candidate : m_requests) {
    if (candidate.get() == request) {
      return candidate.get();
    }
  }
  return nullptr;
}

// The single way a request ends, on success, failure, cancellation or replacement. The pointer
// passed in is dead when this returns, so callers make it their last use of the request.
void PeerRequests::finish(Request* request) {
  if (request == m_currentChat) {
    m_currentChat = nullptr;
  }
  if (request == m_currentClipboard) {
    m_currentClipboard = nullptr;
  }
  if (m_c.connections.myClipboardSocket == request->socket) {
    m_c.connections.myClipboardSocket = nullptr;
  }
  request->connectTimer.reset();
  if (AsyncSocket* socket = request->socket) {
    // The signals are cut first, or closing the socket could come back through
    // handleWillDisconnect() and report a failure for a request that is ending normally.
    socket->disconnect(this);
    if (socket->isConnected()) {
      // Lets a line already queued go out before the connection closes.
      socket->disconnectAfterWriting();
    }
    // finish() can run inside a signal from this very socket, so it must not be deleted on the
    // spot.
    socket->deleteLater();
  }
  std::erase_if(m_requests, [request](const auto& held) { return held.get() == request; });
}

void PeerRequests::start(Kind kind, const QString& hostText, const QByteArray& line,
                         bool replaceCurrent) {
  // Chat lines and pushes share one slot. Starting either one therefore ends an unfinished request
  // of both kinds, while clipboard requests have a slot of their own.
  Request*& current = kind == Kind::ClipboardRequest ? m_currentClipboard : m_currentChat;
  // A replaced request that is still connecting is dropped unsent; one already connected may still
  // finish its queued write.
  if (replaceCurrent && current != nullptr) {
    finish(current);
  }
  auto owned = std::make_unique<Request>();
  Request* request = owned.get();
  request->kind = kind;
  request->line = line;
  request->target = targetFor(hostText, m_c.peers.tables);
  m_requests.push_back(std::move(owned));
  // A request that does not replace the current one is not recorded as current either, so later
  // requests leave it alone.
  if (replaceCurrent) {
    current = request;
  }
  m_c.platform.sendingPort = request->target.port;
  Settings& settings = *m_c.services().settings;
  settings.setString(kLastChosenDestinationKey, request->target.host);
  settings.setInteger(kLastChosenPortKey, request->target.port);
  connectRequest(*request);
}

// Called for the first attempt and for the retry, which must have dropped the old socket before.
// Signals are connected with this object as receiver, so one disconnect(this) cuts them all.
void PeerRequests::connectRequest(Request& request) {
  auto* socket = new AsyncSocket(&m_c);
  request.socket = socket;
  Request* raw = &request;
  connect(socket, &AsyncSocket::connectedToHost, this,
          [this, raw](const QString&, quint16) { handleConnected(raw); });
  connect(socket, &AsyncSocket::writeCompleted, this,
          [this, raw](long tag) { handleWritten(raw, tag); });
  connect(socket, &AsyncSocket::willDisconnect, this,
          [this, raw](const SocketError& error) { handleWillDisconnect(raw, error); });
  // A reply is delivered to the controller's common read handler and not processed here. The
  // controller's socket pointer is renewed on a retry too.
  if (request.kind == Kind::ClipboardRequest) {
    m_c.connections.myClipboardSocket = socket;
    connect(socket, &AsyncSocket::readCompleted, this,
            [this, socket](const QByteArray& data, long tag) {
              m_c.onSocketDidReadData(socket, data, tag);
            });
  }
  const int timerMs = request.retried ? kRetryTimerMs : kConnectTimerMs;
  // Started before connecting, so even an attempt that fails at once is reported. The handle
  // belongs to the request; resetting it or assigning a new one replaces this timer.
  request.connectTimer = m_c.services().clock->startTimer(
      std::chrono::milliseconds(timerMs), false, [this, raw] { handleConnectTimeout(raw); });
  if (request.target.host.isEmpty() || request.target.port == 0 ||
      !socket->connectToHost(request.target.host, request.target.port)) {
    // Nothing to connect to: the connect timer reports it, as for a peer
    // that does not answer.
    qCInfo(lcEngine).noquote() << "couldn't connect request to" << request.target.host;
  }
}

void PeerRequests::handleConnected(Request* request) {
  if (find(request) == nullptr || request->socket == nullptr) {
    return;
  }
  // From here on the timer must not fire, or it would report a connected peer as unavailable.
  // Later failures come through handleWillDisconnect().
  request->connectTimer.reset();
  request->connected = true;
  AsyncSocket* socket = request->socket;
  if (request->kind == Kind::ClipboardRequest) {
    const PeerWriteSpec write = peerWriteSpec(PeerWrite::ClipboardRequest);
    socket->writeData(request->line, write.timeoutSeconds, write.tag);
    // The read is armed together with the write, so the reply is awaited at once. Its time limit
    // and byte limit stop a peer that never sends the delimiter from holding the request open or
    // filling memory.
    socket->readDataToData(QByteArray(kPeerClipboardReplyDelimiter), kClipboardReplyTimeoutSeconds,
                           PeerTag::LineRead, kMaxClipboardReplyBytes);
    return;
  }
  const PeerWriteSpec write = peerWriteSpec(PeerWrite::ChatLine);
  socket->writeData(request->line, write.timeoutSeconds, write.tag);
}

// For a chat line or push the completed write is the end, since no answer is read. A clipboard
// request is left open here, as its reply is still to come.
void PeerRequests::handleWritten(Request* request, long tag) {
  if (find(request) == nullptr || request->kind == Kind::ClipboardRequest ||
      tag != PeerTag::ChatLine) {
    return;
  }
  if (!transferRunning()) {
    const DesktopViews& desktop = m_c.services().desktop;
    desktop.dataWindow->unhideStuff();
    desktop.status->setFiles(QStringLiteral("done!"));
    m_c.finishUp();
    desktop.classicWindows->closeClassicWindows();
    desktop.dataWindow->resetDataWindowFadeout();
    desktop.dataWindow->fadeOutSlowly();
  }
  // Runs even when a transfer kept the window from being updated; otherwise the request would stay
  // in the list.
  finish(request);
}

void PeerRequests::handleWillDisconnect(Request* request, const SocketError& error) {
  if (find(request) == nullptr) {
    return;
  }
  if (request->connected) {
    // A chat line or push whose line was not handed over, or a clipboard
    // request whose reply never came.
    if (request->kind == Kind::ClipboardRequest) {
      fail(request, QStringLiteral("error: remote  "), QStringLiteral("no clipboard received"),
           false);
    } else {
      fail(request, QStringLiteral("error: remote  "), QStringLiteral("message not sent"), false);
    }
    return;
  }
  // A refusal is reported at once and not retried: the host did answer, but nothing accepted the
  // connection on that port.
  if (error.code == ECONNREFUSED) {
    fail(request, QStringLiteral("connection refused"),
         QStringLiteral("wait a few seconds and try again."), false);
    return;
  }
  // Other connect failures are left to the connect timer, which may retry.
  if (request->socket != nullptr) {
    request->socket->disconnect(this);
    request->socket->deleteLater();
    request->socket = nullptr;
  }
}

// Runs when no connection came in time, whether the host stayed silent, the attempt failed early
// or there was no usable target.
void PeerRequests::handleConnectTimeout(Request* request) {
  if (find(request) == nullptr) {
    return;
  }
  const QString host = request->target.host;
  qCInfo(lcEngine).noquote() << QStringLiteral("couldNotConnectTimeout: %1").arg(host);
  const bool wol = m_c.services().settings->boolForKey(kWOLKey);
  if (wol) {
    m_c.WOLToMAC(m_c.getMACAddressForIP(host));
  }
  // A peer known by name gets one more try at its resolved address.
  const auto& hosts = m_c.peers.tables.hostsDictionary;
  const auto it = hosts.constFind(host);
  if (!request->retried && it != hosts.cend()) {
    // The IPv4 address is preferred and the link-local one is used when it is empty. An address
    // equal to the host just tried would only repeat the failure, so it is passed over.
    const QString next = !it->ipv4.isEmpty() ? it->ipv4 : it->linkLocal;
    if (!next.isEmpty() && next != host) {
      qCInfo(lcEngine).noquote() << QStringLiteral("retrying with secondary info: %1").arg(next);
      if (wol) {
        m_c.WOLToMAC(m_c.getMACAddressForIP(next));
      }
      // The first socket may still be connecting. Its late signals carry the same request pointer
      // and would be taken for those of the new socket.
      if (request->socket != nullptr) {
        request->socket->disconnect(this);
        request->socket->deleteLater();
        request->socket = nullptr;
      }
      // Set before connectRequest(), which chooses the timer length by it. The host is replaced
      // but the port stays the one found for the original name.
      request->retried = true;
      request->target.host = next;
      connectRequest(*request);
      return;
    }
  }
  fail(request, QStringLiteral("error: remote  "), QStringLiteral("host not available"), true);
}

// Reports in the data window, adds a notification if asked, then destroys the request. During a
// transfer the window texts are skipped, but the notification and the cleanup still happen.
void PeerRequests::fail(Request* request, const QString& message, const QString& files,
                        bool notify) {
  if (!transferRunning()) {
    const DesktopViews& desktop = m_c.services().desktop;
    desktop.status->setMessage(message);
    desktop.status->setFiles(files);
    desktop.dataWindow->stopDataWindowAnimation();
    desktop.dataWindow->resetDataWindowFadeout();
    desktop.dataWindow->fadeOutSlowly();
  }
  if (notify) {
    m_c.services().notifier->postUserNotification(QStringLiteral("Remote host not available."), {},
                                                  {}, {});
  }
  finish(request);
}

void PeerRequests::getClipboardFromHost(const QString& host) {
  showRequestInDataWindow(QStringLiteral("requesting remote"), QStringLiteral("clipboard"));
  m_c.chat.getClipboardString = QString::fromUtf8(PeerProtocol::clipboardRequestLine());
  start(Kind::ClipboardRequest, host, PeerProtocol::clipboardRequestLine(), true);
}

void PeerRequests::getClipboardFromMenu(const QString& menuTitle) {
  getClipboardFromHost(hostFromMenuTitle(menuTitle, m_c.peers.discoveredServices));
}

void PeerRequests::getClipboard(int clickedRow) {
  const QStringList& services = m_c.peers.discoveredServices;
  // A click outside the rows may arrive as a negative index, and the list may have become shorter
  // than the table shown.
  if (clickedRow < 0 || clickedRow >= services.size()) {
    return;
  }
  const QStringList fields = services.at(clickedRow).split(QLatin1Char(','));
  const QString field0 = fields.value(0);
  const DesktopViews& desktop = m_c.services().desktop;
  if (field0 == kPlaceholderHost) {
    desktop.messageWindows->bringApplicationForward();
    m_c.services().alerts->showMessage(
        AlertStyle::Warning, QStringLiteral("No local destinations are available."),
        QStringLiteral(
            "Launch Flicklet on at least one other machine to transfer files between them."));
    return;
  }
  TransferState& transfer = m_c.transfer;
  transfer.userName = fields.value(1);
  transfer.userHost = field0;
  // Drops the last dotted part: "studio.local" gives "studio", and a name without a dot is kept
  // whole. For "studio.extension_placeholder" the same cut gives the host to contact, so the
  // marker is not used as part of a host name.
  const qsizetype dot = field0.lastIndexOf(QLatin1Char('.'));
  transfer.machineName = dot >= 0 ? field0.left(dot) : field0;
  if (field0.contains(QLatin1String("placeholder"))) {
    transfer.userHost = transfer.machineName;
  }
  getClipboardFromHost(transfer.userHost);
  desktop.destinationPanels->deselectClickedDestinationRow();
  m_c.services().settings->setInteger(kLastSelectedKey, -1);
}

// The version is looked up by the bare host, so a ":port" ending does not spoil the lookup;
// start() gets the full text and works out the port again. The line is built and measured before
// anything is shown or connected.
void PeerRequests::sendClipboardToHost(const QString& host) {
  const Target target = targetFor(host, m_c.peers.tables);
  const float version = destinationProtocolVersionForHost(m_c.peers.tables, target.host);
  const Clipboard& clipboard = ClipboardSyncManager::shared()->generalPasteboard();
  const QByteArray line = PeerProtocol::clipboardPushLine(
      ownHost(), m_c.platform.truncatedUserNameFromBonjour, clipboard.text(), version);
  if (!PeerProtocol::fitsMessageLineLimit(line)) {
    // A receiver drops a longer line unread, so it is never sent.
    if (m_broadcasting) {
      if (!m_broadcastSkipped) {
        qCInfo(lcEngine, "clipboard sync: not sending a clipboard of %lld bytes (at most %lld)",
               static_cast<long long>(line.size()),
               static_cast<long long>(kPeerMessageLineMaxBytes));
      }
      m_broadcastSkipped = true;
      return;
    }
    refuseTooLong(QStringLiteral("The clipboard is too large to send."), line.size());
    return;
  }
  showRequestInDataWindow(QStringLiteral("sending clipboard"), QStringLiteral("to remote host"));
  m_c.transfer.destinationProtocolVersion = version;
  // Each push of a broadcast keeps its own connection to the end.
  start(Kind::Push, host, line, !m_broadcasting);
}

// The size given is that of the finished line, including what the protocol adds, so it can be
// larger than the text the user sees.
void PeerRequests::refuseTooLong(const QString& title, qsizetype lineBytes) {
  qCWarning(lcEngine).noquote() << title << "(" << lineBytes << "bytes, a peer accepts at most"
                                << kPeerMessageLineMaxBytes << ")";
  m_c.services().alerts->showMessage(
      AlertStyle::Warning, title,
      QStringLiteral("Another machine accepts at most %1 of text at once; this is %2.")
          .arg(QLocale::system().formattedDataSize(kPeerMessageLineMaxBytes, 1),
               QLocale::system().formattedDataSize(lineBytes, 1)));
}

void PeerRequests::sendClipboardFromMenu(const QString& menuTitle) {
  sendClipboardToHost(hostFromMenuTitle(menuTitle, m_c.peers.discoveredServices));
}

// sendClipboardToHost() reads the two flags during the loop, so they must be set before it, and
// the first cleared after it. If it stayed set, a later push chosen by the user would be dropped
// silently when too long. The host list is a copy taken when the loop starts.
void PeerRequests::broadcastClipboardToSyncedHosts() {
  m_broadcasting = true;
  m_broadcastSkipped = false;
  for (const QString& host : ClipboardSyncManager::shared()->syncedHosts()) {
    if (!host.isEmpty()) {
      sendClipboardToHost(host);
    }
  }
  m_broadcasting = false;
}

// Only opens the composer; sendChatMessage() does the sending. The recipient is the part before
// the first colon, so "studio:Ann" addresses "studio", without a lookup among the discovered
// services.
void PeerRequests::sendMessageFromMenu(const QString& menuTitle) {
  const QString recipient = menuTitle.section(QLatin1Char(':'), 0, 0);
  const DesktopViews& desktop = m_c.services().desktop;
  desktop.messageWindows->bringApplicationForward();
  m_c.chat.chatRecipient = recipient;
  desktop.messageWindows->showChatWindow(recipient, QString());
}

void PeerRequests::sendChatMessageFromMenu() {
  const DesktopViews& desktop = m_c.services().desktop;
  if (m_c.ui.keepDestinationWindowVisible) {
    desktop.destinationList->reloadDestinationTables();
    desktop.classicWindows->resizeDestinationsWindow();
  } else {
    desktop.destinationList->showAvailableDestinationsAction(true);
  }
  desktop.destinationList->showTooltipMessage(
      QStringLiteral("select a destination to send a message\nto by double-clicking on their "
                     "name in\nthe list of destinations"));
  // Tells sendChatMessage() to put the list away once a message has been sent.
  m_c.chat.temporarilyShowDestinationsList = true;
}

void PeerRequests::sendChatMessage(const QString& recipient, const QString& text) {
  const DesktopViews& desktop = m_c.services().desktop;
  m_c.chat.chatRecipient = recipient;
  const Target target = targetFor(recipient, m_c.peers.tables);
  const float version = destinationProtocolVersionForHost(m_c.peers.tables, target.host);
  m_c.transfer.destinationProtocolVersion = version;
  const QByteArray line =
      PeerProtocol::chatLine(ownHost(), m_c.platform.truncatedUserNameFromBonjour, text, version);
  // Checked before start(), so a refused message neither ends the request in progress nor closes
  // the composer.
  if (!PeerProtocol::fitsMessageLineLimit(line)) {
    // The composer stays open with the text.
    refuseTooLong(QStringLiteral("The message is too long to send."), line.size());
    return;
  }
  showRequestInDataWindow(QStringLiteral("sending message"), QStringLiteral("to remote host"));
  start(Kind::Chat, recipient, line, true);
  desktop.messageWindows->closeChatWindow();
  if (m_c.chat.temporarilyShowDestinationsList) {
    desktop.destinationList->showAvailableDestinationsAction(false);
    m_c.chat.temporarilyShowDestinationsList = false;
  }
}

// Ends the request without an error text, because finish() cuts the signals before closing. Does
// nothing when no request is current.
void PeerRequests::cancelClipboardRequest() {
  if (m_currentClipboard != nullptr) {
    finish(m_currentClipboard);
  }
}

// Replies at once unless the setting asks for consent and isTrustedPeer() does not accept the
// address. Otherwise the reply waits for the alert's callback, which may come long after this
// method has returned.
void PeerRequests::answerClipboardRequest(AsyncSocket* socket) {
  if (socket == nullptr) {
    return;
  }
  const ControllerServices& services = m_c.services();
  const DesktopViews& desktop = services.desktop;
  const QString address = socket->connectedHost();
  qCInfo(lcEngine).noquote() << QStringLiteral("received clipboard request: %1 %2")
                                    .arg(address, m_c.currentMACAddressForIP(address));
  if (services.settings->boolForKey(kClipboardRequestsKey) && !m_c.isTrustedPeer(address)) {
    desktop.statusItem->displayMenuItemAlert(QString());
    desktop.messageWindows->bringApplicationForward();
    AlertRequest request;
    request.style = AlertStyle::Warning;
    request.title = QStringLiteral(
        "Another machine on your network has requested to read the contents of your clipboard.");
    request.informativeText = QStringLiteral("Allow?");
    request.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    request.checkboxText = kAlwaysTrustText;
    // The socket may be deleted while the question is open, so the callback holds a guarded
    // pointer and tests it together with the connection.
    QPointer<AsyncSocket> asked(socket);
    // No read is armed and nothing is written until the user answers.
    services.alerts->showAlert(request, [this, asked](const AlertAnswer& answer) {
      qCInfo(lcEngine, "result: %d", answer.buttonIndex == 0 ? 1 : 0);
      const DesktopViews& d = m_c.services().desktop;
      d.statusItem->stopMenuItemAnimationTimer();
      d.statusItem->resetStatusItem();
      if (asked == nullptr || !asked->isConnected()) {
        return;
      }
      // Button 0 is "Yes"; any other index refuses and closes the connection without a reply.
      if (answer.buttonIndex != 0) {
        // The shared pointer is cleared before the socket goes, so the controller is not left
        // holding a deleted one.
        if (asked == m_c.connections.receivingSocket) {
          m_c.connections.receivingSocket = nullptr;
        }
        asked->disconnectNow();
        asked->deleteLater();
        return;
      }
      // Reached only after "Yes", so ticking the box and then refusing does not add the device.
      if (answer.checkboxChecked) {
        m_c.alwaysTrustThisDevice(true);
      }
      writeClipboardReply(asked);
    });
    return;
  }
  desktop.statusItem->stopMenuItemAnimationTimer();
  writeClipboardReply(socket);
}

void PeerRequests::writeClipboardReply(AsyncSocket* socket) {
  m_c.services().desktop.statusItem->stopMenuItemAnimationTimer();
  const QString address = socket->connectedHost();
  const float version = destinationProtocolVersionForHost(m_c.peers.tables, address);
  m_c.transfer.destinationProtocolVersion = version;
  // Read at the time of writing, not of asking: text copied while the question was open is what
  // gets sent.
  const Clipboard& clipboard = ClipboardSyncManager::shared()->generalPasteboard();
  const QByteArray reply = PeerProtocol::clipboardReplyLine(
      m_c.platform.truncatedUserNameFromBonjour, clipboardTextOrEmpty(clipboard), version);
  const PeerWriteSpec write = peerWriteSpec(PeerWrite::ClipboardReply);
  socket->writeData(reply, write.timeoutSeconds, write.tag);
  // Arms the next read without a time limit, so the peer can send another line on the same
  // connection.
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
}

// Stores the text a peer sent back and ends the matching request. A reply that cannot be parsed
// leaves the clipboard as it was, but the window and the connection are still wound up.
void PeerRequests::handleClipboardReply(AsyncSocket* socket, const QString& text) {
  // Stays null when no open clipboard request uses this socket, for instance after a cancellation.
  // The socket is then closed directly at the end, as finish() has nothing to work on.
  Request* request = nullptr;
  for (const auto& candidate : m_requests) {
    if (candidate->socket == socket && candidate->kind == Kind::ClipboardRequest) {
      request = candidate.get();
    }
  }
  const auto reply = PeerProtocol::parseClipboardReply(text);
  const DesktopViews& desktop = m_c.services().desktop;
  if (reply) {
    desktop.messageWindows->bringApplicationForward();
    desktop.dataWindow->showToolTip(
        QStringLiteral("the following text from %1 has been copied to your clipboard: \n%2")
            .arg(reply->user, reply->text));
    ClipboardSyncManager* sync = ClipboardSyncManager::shared();
    sync->generalPasteboard().setText(reply->text);
    // Must follow setText(), so that the counter value it notes includes this write. In the other
    // order the next poll would take the peer's text for a local copy and broadcast it.
    sync->noteRemoteApply();
  }
  if (!transferRunning()) {
    desktop.status->setFiles(QStringLiteral("done!"));
    desktop.dataWindow->resetDataWindowFadeout();
    desktop.dataWindow->fadeOutSlowly();
  }
  m_c.getRidOfWindowResidue();
  if (request != nullptr) {
    finish(request);
  } else if (socket != nullptr) {
    if (socket == m_c.connections.myClipboardSocket) {
      m_c.connections.myClipboardSocket = nullptr;
    }
    socket->disconnectNow();
  }
}

}  // namespace flicklet
