#include "engine/transfer/receivedispatcher.h"

#include <limits>
#include <optional>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/archive/streamingunpacker.h"
#include "engine/dealwiththedata.h"
#include "engine/messages/peerwindows.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peerprotocol.h"
#include "engine/transfer/incomingfilesetup.h"
#include "engine/transfer/transferfinisher.h"
#include "platform/alerts.h"
#include "platform/asyncsocket.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/usernotifier.h"

namespace flicklet {

namespace {

const QString kIncomingFileApprovalsKey = QStringLiteral("incoming_file_approvals");
const QString kUseMachineNameNotUserNameKey = QStringLiteral("useMachineNameNotUserName");
const QString kHideDropZoneKey = QStringLiteral("hideDropZone");
const QString kLastPasteboardReceivedKey = QStringLiteral("lastPasteboardReceived");
const QString kAlwaysTrustText = QStringLiteral("Always trust this device");

constexpr double kBytesPerMiB = 1.0 / 1048576.0;
constexpr double kMiBPerGiB = 1024.0;

// The name field of a metadata line, for the approval question.
QString approvalNameField(const QString& text) {
  QString separator = QStringLiteral("|");
  if (text.contains(QLatin1String("*|*|"))) {
    separator = QStringLiteral("*|*|");
  } else if (text.contains(QLatin1String("||"))) {
    separator = QStringLiteral("||");
  }
  return text.split(separator).value(1);
}

}  // namespace

ReceiveDispatcher::ReceiveDispatcher(dealWithTheData& controller) : m_controller(controller) {
  connect(&controller.transferFinisher(), &TransferFinisher::streamingUnpackDrained, this,
          [this] { resumePausedReads(); });
}

ReceiveDispatcher::~ReceiveDispatcher() = default;

QString ReceiveDispatcher::sizedProgressText(int percent) {
  return QStringLiteral("%1%").arg(percent);
}

QString ReceiveDispatcher::streamProgressText(quint64 bytes) {
  const double mib = double(bytes) * kBytesPerMiB;
  if (mib > kMiBPerGiB) {
    return QString::asprintf("%.1f GB", mib / kMiBPerGiB);
  }
  return QString::asprintf("%.0f MB", mib);
}

void ReceiveDispatcher::startReceivingOn(AsyncSocket* socket) {
  Connections& connections = m_controller.connections;
  if (socket == nullptr || socket == connections.receivingSocket) {
    return;
  }
  if (connections.receivingSocket != nullptr) {
    AsyncSocket* old = connections.receivingSocket;
    old->disconnectNow();
    old->deleteLater();
  }
  connections.receivingSocket = socket;
  connect(
      socket, &AsyncSocket::readCompleted, this,
      [this, socket](const QByteArray& data, long tag) { onSocketDidReadData(socket, data, tag); });
  // Chat lines and clipboard pushes may be long; every other line is short.
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead,
                         kPeerLineMaxBytes,
                         {PeerProtocol::messageLineStarts(), kPeerMessageLineMaxBytes});
}

void ReceiveDispatcher::armRawRead() {
  AsyncSocket* socket = m_controller.connections.receivingSocket;
  if (socket != nullptr && socket->isConnected()) {
    socket->readData(m_controller.transfer.myHandle ? kPayloadIdleTimeoutSeconds : kPeerNoTimeout,
                     PeerTag::RawRead);
  }
}

void ReceiveDispatcher::onSocketDidReadData(AsyncSocket* socket, const QByteArray& data,
                                            long /*tag*/) {
  dealWithTheData& c = m_controller;
  const Connections& connections = c.connections;
  const bool fromReceiving = socket != nullptr && socket == connections.receivingSocket;
  const bool fromSending = socket != nullptr && socket == connections.mySocket;
  // Whatever a peer's bytes make us show is that peer's window.
  std::optional<PeerWindows::Scope> cause;
  if (fromReceiving) {
    cause.emplace(c.peerWindows(), socket->connectedHost());
  }

  // Once the receive file is open, the connection carries payload only. A
  // handle kept open past the end of its transfer (its delayed release) does
  // not make the next connection's lines payload.
  if (fromReceiving && c.transfer.myHandle && c.transfer.transferInProgress) {
    handlePayload(data);
    return;
  }
  if ((fromReceiving || fromSending) && data.isEmpty()) {
    armRawRead();
    return;
  }

  // Each rule only looks at chunks from the socket of its role.
  PeerConnections roles;
  roles.receivingSocket = fromReceiving && socket->isConnected();
  roles.mySocket = fromSending && socket->isConnected();
  roles.myClipboardSocket =
      socket != nullptr && socket == connections.myClipboardSocket && socket->isConnected();
  const ReceivedChunk chunk = ReceivedChunk::decode(data);
  switch (PeerProtocol::recognize(chunk, roles)) {
    case ReceivedLineKind::MetaData:
      handleMetaData(socket, chunk.text);
      return;
    case ReceivedLineKind::Cancel:
      // From the receiver of our send; a held incoming connection may not
      // cancel a transfer it is no part of.
      if (!fromSending && !(fromReceiving && !c.transfer.transferInProgress)) {
        return;
      }
      c.transfer.operationCancelled = true;
      c.cancelTransfer();
      return;
    case ReceivedLineKind::MessageReceipt:
      handleMessageReceipt(socket, chunk.text);
      return;
    case ReceivedLineKind::EndEcho:
      return;
    case ReceivedLineKind::ChatMessage:
      if (fromReceiving) {
        c.handleIncomingChatLine(chunk.text);
      }
      return;
    case ReceivedLineKind::ClipboardRequest:
      c.answerClipboardRequest(chunk.text);
      return;
    case ReceivedLineKind::ClipboardReply:
      c.handleClipboardReply(chunk.text);
      return;
    case ReceivedLineKind::Confirmation:
      handleConfirmation(socket);
      return;
    case ReceivedLineKind::ProgressEcho:
      handleProgressEcho(socket, chunk.text);
      return;
    case ReceivedLineKind::None:
      break;
  }
  // Nothing took it: dropped, and the next raw read armed.
  if (fromReceiving) {
    armRawRead();
  }
}

void ReceiveDispatcher::handleMetaData(AsyncSocket* socket, const QString& text) {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  services.settings->removeObjectForKey(kLastPasteboardReceivedKey);
  services.desktop.status->setMessage(QString());

  if (c.transfer.transferInProgress || c.transfer.busyUnTarring) {
    // A connection held from before the transfer began: one transfer at a
    // time, and the one under way is left alone. An archive still being
    // unpacked (its receive cancelled meanwhile) counts as under way.
    qCInfo(lcEngine, "busy: refusing an incoming file during another transfer");
    const PeerWriteSpec cancel = peerWriteSpec(PeerWrite::CancelLine);
    socket->writeData(PeerProtocol::cancelLine(), cancel.timeoutSeconds, cancel.tag);
    TransferFinisher::closeAfterWriting(socket);
    c.connections.receivingSocket = nullptr;
    return;
  }
  const QString address = socket->connectedHost();
  if (!services.settings->boolForKey(kIncomingFileApprovalsKey) || c.isTrustedPeer(address)) {
    c.peerWindows().setReceivingPeer(address);
    acceptMetaData(text);
    return;
  }
  // No read is armed while the user decides, so the sender waits on TCP.
  services.desktop.statusItem->displayMenuItemAlert(QString());
  services.desktop.messageWindows->bringApplicationForward();
  AlertRequest request;
  request.style = AlertStyle::Critical;
  request.title =
      QStringLiteral("Incoming file: %1 from: %2").arg(approvalNameField(text), address);
  request.informativeText = QStringLiteral("Allow transfer?");
  request.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
  request.checkboxText = kAlwaysTrustText;
  const quint64 generation = ++m_approvalGeneration;
  QPointer<AsyncSocket> asked(socket);
  services.alerts->showAlert(request, [this, generation, asked, text,
                                       address](const AlertAnswer& answer) {
    dealWithTheData& controller = m_controller;
    const PeerWindows::Scope cause(controller.peerWindows(), address);
    const DesktopViews& desktop = controller.services().desktop;
    const bool current = generation == m_approvalGeneration && asked != nullptr &&
                         asked == controller.connections.receivingSocket && asked->isConnected();
    if (!current) {
      desktop.statusItem->stopMenuItemAnimationTimer();
      desktop.statusItem->resetStatusItem();
      return;  // the connection went away meanwhile
    }
    if (answer.buttonIndex != 1) {
      controller.cancelTransfer();
      desktop.statusItem->stopMenuItemAnimationTimer();
      desktop.statusItem->resetStatusItem();
      return;
    }
    if (answer.checkboxChecked) {
      controller.alwaysTrustThisDevice(true);
    }
    desktop.statusItem->stopMenuItemAnimationTimer();
    desktop.statusItem->resetStatusItem();
    controller.peerWindows().setReceivingPeer(address);
    acceptMetaData(text);
  });
}

void ReceiveDispatcher::acceptMetaData(const QString& text) {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  const DesktopViews& desktop = services.desktop;
  c.ui.animationFrame = 1.0F;
  if (!services.settings->boolForKey(kHideDropZoneKey)) {
    desktop.dropZone->setDropZoneWindowAlpha(1.0);
  }
  desktop.vortexRender->startVortex(true);
  c.setMenubarState(TransferPhase::Receiving);
  desktop.dropZone->animateMouseInVortex();
  c.ui.hideInfoWindowTimer.reset();
  desktop.dropZone->animateVortex();
  desktop.dataWindow->unhideStuff();
  desktop.dataWindow->showDataWindow();
  desktop.dataWindow->setCancelImageVisible(true);

  c.transfer.incomingFileSizeIncremental = 0;
  c.transfer.percentDoneValue = 0;
  c.transfer.finishUpTimer.reset();
  c.transferFinisher().beginTransfer();
  m_streamEnd.reset();
  m_lastProgressMs = -1;
  m_readsPaused = false;

  QString metaData = text;
  metaData.replace(QLatin1String("||"), QLatin1String("|"));
  c.incomingFileSetup().getIncomingFileNameAndSetupFileHandleWithMetaData(metaData);
  if (c.transfer.myHandle && c.transfer.transferInProgress) {
    startRateFloor();
  }
}

void ReceiveDispatcher::handleMessageReceipt(AsyncSocket* socket, const QString& text) {
  const ControllerServices& services = m_controller.services();
  const auto receipt = PeerProtocol::parseReceipt(text);
  if (!receipt) {
    return;
  }
  const QString peer = socket != nullptr ? socket->connectedHost() : QString();
  if (!m_controller.peerWindows().admitReplacingWindow(peer)) {
    qCInfo(lcEngine).noquote() << "too many notifications from" << peer << ": receipt not shown";
    return;
  }
  QString reader = receipt->user;
  if (services.settings->boolForKey(kUseMachineNameNotUserNameKey)) {
    reader += QStringLiteral(" / ") + receipt->host;
  }
  services.notifier->postUserNotification(
      QStringLiteral("Your message has been read \n%1").arg(reader), QString(), QString(), {});
}

void ReceiveDispatcher::handleConfirmation(AsyncSocket* socket) {
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
  m_controller.ui.hideInfoWindowTimer.reset();
  m_controller.services().desktop.dropZone->animateVortex();
}

void ReceiveDispatcher::handleProgressEcho(AsyncSocket* socket, const QString& text) {
  const auto echo = PeerProtocol::parseProgressEcho(text);
  if (echo && echo->isComplete() && m_controller.transfer.transferInProgress) {
    if (m_controller.sendAwaitsReceiverVerdict()) {
      m_controller.receiverAcceptedSend();  // the sent file's success, then finishUp
    } else {
      m_controller.finishUp();
    }
  }
  if (socket != nullptr && socket->isConnected()) {
    socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
  }
}

bool ReceiveDispatcher::writePayload(QByteArrayView bytes) {
  if (bytes.isEmpty()) {
    return true;
  }
  QFile* file = m_controller.transfer.myHandle.get();
  if (file == nullptr || file->write(bytes.data(), bytes.size()) != bytes.size()) {
    qCWarning(lcEngine).noquote() << "cannot write the incoming file"
                                  << m_controller.transfer.locationToDelete << ":"
                                  << (file != nullptr ? file->errorString() : QString());
    return false;
  }
  return true;
}

void ReceiveDispatcher::unpackPayload(const QByteArray& chunk, const StreamEndScanner::Step& step,
                                      bool ended) {
  StreamingUnpacker* unpacker = m_controller.transferFinisher().streamingUnpacker();
  if (unpacker == nullptr) {
    return;
  }
  unpacker->feed(step.held);
  if (step.body.size() == chunk.size()) {
    unpacker->feed(chunk);  // shared, not copied
  } else if (!step.body.isEmpty()) {
    unpacker->feed(step.body.toByteArray());
  }
  if (ended) {
    unpacker->finishInput();
  }
}

void ReceiveDispatcher::resumePausedReads() {
  if (!m_readsPaused) {
    return;
  }
  m_readsPaused = false;
  const TransferState& transfer = m_controller.transfer;
  if (transfer.myHandle && transfer.transferInProgress && !transfer.transferDone) {
    // The sender was held back by us, not slow: its window starts anew.
    m_rateFloor.restart(m_controller.services().clock->monotonicMs());
    armRateFloorTimer();
    armRawRead();
  }
}

void ReceiveDispatcher::startRateFloor() {
  m_rateFloorSocket = m_controller.connections.receivingSocket;
  m_rateFloor.restart(m_controller.services().clock->monotonicMs());
  armRateFloorTimer();
}

void ReceiveDispatcher::armRateFloorTimer() {
  Clock& clock = *m_controller.services().clock;
  const qint64 wait = std::max<qint64>(0, m_rateFloor.deadlineMs() - clock.monotonicMs());
  m_rateFloorTimer =
      clock.startTimer(std::chrono::milliseconds(wait), false, [this] { checkRateFloor(); });
}

void ReceiveDispatcher::checkRateFloor() {
  dealWithTheData& c = m_controller;
  const TransferState& transfer = c.transfer;
  AsyncSocket* socket = c.connections.receivingSocket;
  const bool allCame = transfer.targetFileSize > 0 &&
                       transfer.incomingFileSizeIncremental >= transfer.targetFileSize;
  if (!transfer.myHandle || !transfer.transferInProgress || transfer.transferDone || allCame ||
      socket == nullptr || socket != m_rateFloorSocket || !socket->isConnected()) {
    return;  // that receive is over, or ends on its own now
  }
  if (m_readsPaused) {
    return;  // resumePausedReads starts the window again
  }
  if (!m_rateFloor.tooSlow(c.services().clock->monotonicMs())) {
    armRateFloorTimer();
    return;
  }
  const QString name = transfer.fileNameAsSavedIncludingDupsExtension;
  qCWarning(lcEngine).noquote()
      << QStringLiteral("cancelling the receive of %1 from %2: fewer than %3 bytes in %4 s")
             .arg(name, socket->connectedHost())
             .arg(ReceiveRateFloor::kMinBytesPerWindow)
             .arg(ReceiveRateFloor::kWindowMs / 1000);
  c.cancelTransfer();
  c.services().desktop.status->setFiles(QStringLiteral("too slow: under %1 KB in %2 s")
                                            .arg(ReceiveRateFloor::kMinBytesPerWindow / 1024)
                                            .arg(ReceiveRateFloor::kWindowMs / 1000));
}

void ReceiveDispatcher::showProgress(bool force) {
  const TransferState& transfer = m_controller.transfer;
  Clock& clock = *m_controller.services().clock;
  const qint64 now = clock.monotonicMs();
  if (!force && m_lastProgressMs >= 0 && now - m_lastProgressMs < kProgressIntervalMs) {
    return;
  }
  m_lastProgressMs = now;
  const DesktopViews& desktop = m_controller.services().desktop;
  if (transfer.targetFileSize > 0) {
    desktop.status->setPercentDone(sizedProgressText(transfer.percentDoneValue));
    desktop.status->setProgress(double(transfer.incomingFileSizeIncremental) /
                                double(transfer.targetFileSize));
  } else {
    desktop.status->setPercentDone(streamProgressText(transfer.incomingFileSizeIncremental));
  }
}

void ReceiveDispatcher::handlePayload(const QByteArray& data) {
  dealWithTheData& c = m_controller;
  TransferState& transfer = c.transfer;
  const DesktopViews& desktop = c.services().desktop;
  AsyncSocket* socket = c.connections.receivingSocket;
  const bool stream = transfer.targetFileSize == 0;

  if (data.isEmpty()) {
    armRawRead();
    return;
  }
  if (transfer.transferDone) {
    return;  // the end was seen; what follows is not part of the file
  }
  m_rateFloor.received(c.services().clock->monotonicMs(), data.size());

  bool ended = false;
  bool written = true;
  if (stream) {
    const StreamEndScanner::Step step = m_streamEnd.feed(data);
    written = writePayload(step.held) && writePayload(step.body);
    transfer.incomingFileSizeIncremental += quint64(step.held.size() + step.body.size());
    ended = step.ended;
    if (written) {
      unpackPayload(data, step, ended);
    }
  } else {
    // Bytes past the announced size are not part of the file.
    const quint64 remaining = transfer.targetFileSize - transfer.incomingFileSizeIncremental;
    const qsizetype take = qsizetype(std::min<quint64>(remaining, quint64(data.size())));
    if (take < data.size()) {
      qCWarning(lcEngine, "dropping %lld bytes past the announced size",
                static_cast<long long>(data.size() - take));
    }
    written = writePayload(QByteArrayView(data).first(take));
    transfer.incomingFileSizeIncremental += quint64(take);
    transfer.percentDoneValue =
        int(double(transfer.incomingFileSizeIncremental) / double(transfer.targetFileSize) * 100.0);
    ended = transfer.incomingFileSizeIncremental >= transfer.targetFileSize;
  }
  if (!written) {
    c.services().alerts->showMessage(
        AlertStyle::Warning, QStringLiteral("Save Error"),
        QStringLiteral("\"%1\" could not be written. The transfer has been cancelled.")
            .arg(transfer.fileNameAsSavedIncludingDupsExtension));
    c.cancelTransfer();
    return;
  }
  showProgress(ended);
  if (!stream && transfer.oldProtocol && socket != nullptr) {
    const PeerWriteSpec echo = peerWriteSpec(PeerWrite::ProgressEcho);
    socket->writeData(PeerProtocol::progressEchoLine(transfer.percentDoneValue),
                      echo.timeoutSeconds, echo.tag);
  }

  if (!ended) {
    StreamingUnpacker* unpacker = c.transferFinisher().streamingUnpacker();
    if (stream && unpacker != nullptr && unpacker->pauseRequested()) {
      m_readsPaused = true;
      return;
    }
    armRawRead();
    return;
  }
  if (socket == nullptr || !socket->isConnected()) {
    // Everything came, but the connection had closed already.
    qCInfo(lcEngine,
           "got here: percentDoneValue == 100 && !transferDone: resetting finishup timer");
    desktop.status->setProgress(1.0);
    transfer.finishUpTimer = c.services().clock->startTimer(
        std::chrono::milliseconds(kFinishUpDelayMs), false, [&c] { c.finishUpWithDelay(); });
    return;
  }
  desktop.dropZone->flashIcon();
  transfer.transferDone = true;
  desktop.status->setProgress(1.0);
  if (!stream && transfer.oldProtocol) {
    qCInfo(lcEngine, "we've received everything, send EOF");
    const PeerWriteSpec echo = peerWriteSpec(PeerWrite::EndEcho);
    socket->writeData(PeerProtocol::endEchoLine(), echo.timeoutSeconds, echo.tag);
  }
  c.finishUp();
}

}  // namespace flicklet
