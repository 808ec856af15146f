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
#include "engine/ports/desktopport.h"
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

constexpr qsizetype kStreamEndTextBytes = sizeof(kPeerStreamEndText) - 1;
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

// --- StreamEndScanner ---

namespace {

constexpr qint64 kBlock = StreamEndScanner::kTarBlockBytes;

bool allZero(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char ch) { return ch == '\0'; });
}

// An octal field (digits, then blanks or NULs), or GNU's base-256 form.
std::optional<quint64> numericField(QByteArrayView field) {
  if (field.isEmpty()) {
    return std::nullopt;
  }
  if ((static_cast<unsigned char>(field.at(0)) & 0x80U) != 0) {
    quint64 value = static_cast<unsigned char>(field.at(0)) & 0x7FU;
    for (qsizetype i = 1; i < field.size(); ++i) {
      if (value > (std::numeric_limits<quint64>::max() >> 8)) {
        return std::nullopt;
      }
      value = (value << 8) | static_cast<unsigned char>(field.at(i));
    }
    return value;
  }
  quint64 value = 0;
  qsizetype i = 0;
  while (i < field.size() && field.at(i) == ' ') {
    ++i;
  }
  bool digits = false;
  for (; i < field.size() && field.at(i) >= '0' && field.at(i) <= '7'; ++i) {
    if (value > (std::numeric_limits<quint64>::max() >> 3)) {
      return std::nullopt;
    }
    value = value * 8 + quint64(field.at(i) - '0');
    digits = true;
  }
  for (; i < field.size(); ++i) {
    if (field.at(i) != ' ' && field.at(i) != '\0') {
      return std::nullopt;
    }
  }
  return digits ? std::optional<quint64>(value) : std::nullopt;
}

bool checksumMatches(QByteArrayView header) {
  const std::optional<quint64> stored = numericField(header.sliced(148, 8));
  if (!stored) {
    return false;
  }
  quint64 unsignedSum = 0;
  qint64 signedSum = 0;
  for (qsizetype i = 0; i < kBlock; ++i) {
    const char ch = (i >= 148 && i < 156) ? ' ' : header.at(i);
    unsignedSum += static_cast<unsigned char>(ch);
    signedSum += static_cast<signed char>(ch);
  }
  return *stored == unsignedSum || qint64(*stored) == signedSum;
}

quint64 paddedToBlocks(quint64 size) {
  return (size + kBlock - 1) / kBlock * kBlock;
}

const QByteArrayView kEndText{kPeerStreamEndText, kStreamEndTextBytes};

}  // namespace

void StreamEndScanner::reset() {
  *this = StreamEndScanner();
}

void StreamEndScanner::finishHeaderBlock() {
  const QByteArrayView header(m_block);
  if (allZero(header)) {
    // Two zero blocks end the archive; what follows is padding, then the line.
    if (++m_zeroBlocks >= 2) {
      m_phase = Phase::Trailer;
      m_blockFill = 0;
    }
    m_block.clear();
    return;
  }
  m_zeroBlocks = 0;
  const std::optional<quint64> size = numericField(header.sliced(124, 12));
  if (!checksumMatches(header) || !size) {
    m_phase = Phase::Unstructured;  // not a tar we can follow
    m_blockFill = 0;
    m_block.clear();
    return;
  }
  const char type = header.at(156);
  // Links, devices, folders and FIFOs carry no data whatever their size says.
  const bool hasData = !(type >= '1' && type <= '6');
  m_dataLeft = hasData ? paddedToBlocks(*size) : 0;
  // An old GNU sparse header may be followed by extension blocks.
  const bool extended = type == 'S' && header.at(482) != '\0';
  m_block.clear();
  m_phase = extended ? Phase::Extension : (m_dataLeft > 0 ? Phase::Data : Phase::Header);
}

void StreamEndScanner::finishExtensionBlock() {
  const bool more = m_block.at(504) != '\0';
  m_block.clear();
  if (!more) {
    m_phase = m_dataLeft > 0 ? Phase::Data : Phase::Header;
  }
}

StreamEndScanner::Step StreamEndScanner::feed(QByteArrayView chunk) {
  Step step;
  qint64 i = 0;
  const qint64 n = chunk.size();
  qint64 releaseEnd = n;

  // A possible start of the end line was held back at a trailer block start.
  if (!m_held.isEmpty()) {
    const qint64 want = kEndText.size() - m_held.size();
    const QByteArrayView more = chunk.first(std::min(want, n));
    const QByteArray combined = m_held + more.toByteArray();
    if (!kEndText.startsWith(combined)) {
      step.held = std::exchange(m_held, {});
      m_blockFill = step.held.size();  // those bytes belong to the block
    } else if (combined.size() == kEndText.size()) {
      m_held.clear();
      step.body = chunk.first(0);
      step.ended = true;
      return step;
    } else {
      m_held = combined;
      step.body = chunk.first(0);
      return step;
    }
  }

  while (i < n) {
    switch (m_phase) {
      case Phase::Data: {
        const qint64 take = qint64(std::min<quint64>(m_dataLeft, quint64(n - i)));
        i += take;
        m_dataLeft -= quint64(take);
        if (m_dataLeft == 0) {
          m_phase = Phase::Header;
        }
        break;
      }
      case Phase::Header:
      case Phase::Extension: {
        const qint64 take = std::min<qint64>(kBlock - m_block.size(), n - i);
        m_block.append(chunk.sliced(i, take));
        i += take;
        if (m_block.size() == kBlock) {
          if (m_phase == Phase::Header) {
            finishHeaderBlock();
          } else {
            finishExtensionBlock();
          }
        }
        break;
      }
      case Phase::Trailer:
      case Phase::Unstructured: {
        if (m_blockFill == 0) {
          const QByteArrayView rest = chunk.sliced(i, std::min<qint64>(kEndText.size(), n - i));
          if (kEndText.startsWith(rest)) {
            releaseEnd = i;
            if (rest.size() == kEndText.size()) {
              step.ended = true;
            } else {
              m_held = rest.toByteArray();
            }
            i = n;
            break;
          }
        }
        const qint64 take = std::min<qint64>(kBlock - m_blockFill, n - i);
        i += take;
        m_blockFill = (m_blockFill + take) % kBlock;
        break;
      }
    }
  }
  step.body = chunk.first(releaseEnd);
  return step;
}

// --- ReceiveDispatcher ---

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
  services.desktop->setMessageboxField(QString());

  if (c.transfer.transferInProgress) {
    // A connection held from before the transfer began: one transfer at a
    // time, and the one under way is left alone.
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
  services.desktop->displayMenuItemAlert(QString());
  services.desktop->bringApplicationForward();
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
    DesktopPort& desktop = *controller.services().desktop;
    const bool current = generation == m_approvalGeneration && asked != nullptr &&
                         asked == controller.connections.receivingSocket && asked->isConnected();
    if (!current) {
      desktop.stopMenuItemAnimationTimer();
      desktop.resetStatusItem();
      return;  // the connection went away meanwhile
    }
    if (answer.buttonIndex != 1) {
      controller.cancelTransfer();
      desktop.stopMenuItemAnimationTimer();
      desktop.resetStatusItem();
      return;
    }
    if (answer.checkboxChecked) {
      controller.alwaysTrustThisDevice(true);
    }
    desktop.stopMenuItemAnimationTimer();
    desktop.resetStatusItem();
    controller.peerWindows().setReceivingPeer(address);
    acceptMetaData(text);
  });
}

void ReceiveDispatcher::acceptMetaData(const QString& text) {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  DesktopPort& desktop = *services.desktop;
  c.ui.animationFrame = 1.0F;
  if (!services.settings->boolForKey(kHideDropZoneKey)) {
    desktop.setDropZoneWindowAlpha(1.0);
  }
  desktop.startQCRenderVortexWithColorShift(true);
  desktop.animateMouseInVortex();
  c.ui.hideInfoWindowTimer.reset();
  desktop.animateVortex();
  desktop.unhideStuff();
  desktop.showDataWindow();
  desktop.setCancelImageVisible(true);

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
  m_controller.services().desktop->animateVortex();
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
  c.services().desktop->setmyFilesField(QStringLiteral("too slow: under %1 KB in %2 s")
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
  DesktopPort& desktop = *m_controller.services().desktop;
  if (transfer.targetFileSize > 0) {
    desktop.setPercentDoneField(sizedProgressText(transfer.percentDoneValue));
    desktop.setTransferProgress(double(transfer.incomingFileSizeIncremental) /
                                double(transfer.targetFileSize));
  } else {
    desktop.setPercentDoneField(streamProgressText(transfer.incomingFileSizeIncremental));
  }
}

void ReceiveDispatcher::handlePayload(const QByteArray& data) {
  dealWithTheData& c = m_controller;
  TransferState& transfer = c.transfer;
  DesktopPort& desktop = *c.services().desktop;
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
    desktop.changeStatusItem(0);
    transfer.finishUpTimer = c.services().clock->startTimer(
        std::chrono::milliseconds(kFinishUpDelayMs), false, [&c] { c.finishUpWithDelay(); });
    return;
  }
  desktop.flashIcon();
  transfer.transferDone = true;
  desktop.changeStatusItem(0);
  if (!stream && transfer.oldProtocol) {
    qCInfo(lcEngine, "we've received everything, send EOF");
    const PeerWriteSpec echo = peerWriteSpec(PeerWrite::EndEcho);
    socket->writeData(PeerProtocol::endEchoLine(), echo.timeoutSeconds, echo.tag);
  }
  c.finishUp();
}

}  // namespace flicklet
