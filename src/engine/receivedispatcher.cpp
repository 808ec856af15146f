/*
 * Sorts the chunks read from the peer sockets by socket role and text, then passes them to the
 * controller or receives a file from them. A receiving connection starts with a line read; an
 * accepted metadata line sets up the file, and from then on raw chunks go to handlePayload, which
 * writes them and arms the next read. The open file, sizes and progress live in the controller's
 * transfer state, which must be reset before the file is set up. For streams of unannounced
 * length, the scanner finds the end line and holds back a partial match between chunks.
 */
#include "engine/receivedispatcher.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

#include "engine/dealwiththedata.h"
#include "engine/desktopport.h"
#include "engine/incomingfilesetup.h"
#include "engine/peerprotocol.h"
#include "engine/transferfinisher.h"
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
// A factor to multiply by: 5242880 bytes times this is 5.
constexpr double kBytesPerMiB = 1.0 / 1048576.0;
constexpr double kMiBPerGiB = 1024.0;

// The name field of a metadata line, for the approval question.
QString approvalNameField(const QString& text) {
  // For "FlickletIO - MetaData|a.txt|12|Ann" the split gives "a.txt" at index 1. A text without a
  // separator gives an empty name.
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

void StreamEndScanner::reset() {
  m_offset = 0;
  m_zerosBefore = 0;
  m_held.clear();
}

StreamEndScanner::Step StreamEndScanner::feed(QByteArrayView chunk) {
  const qint64 h = m_held.size();
  const qint64 total = h + chunk.size();
  // Reads the held bytes and the new chunk as one run, so index 0 is the stream position m_offset.
  const auto at = [&](qint64 i) { return i < h ? m_held.at(i) : chunk.at(i - h); };
  const auto zerosBefore = [&](qint64 p) {
    const qint64 from = std::max<qint64>(0, p - kEndOfArchiveZeroBytes);
    for (qint64 i = p - 1; i >= from; --i) {
      if (at(i) != '\0') {
        return false;
      }
    }
    // Where the buffer has too few bytes before p, the zeros counted at the end of earlier calls
    // must make up the rest.
    return p >= kEndOfArchiveZeroBytes || m_zerosBefore >= kEndOfArchiveZeroBytes - p;
  };

  qint64 releaseEnd = total;
  qint64 holdFrom = total;
  bool ended = false;
  // Starts at the first block boundary at or after m_offset. The outer modulo turns a full block
  // into 0 when the offset already lies on one.
  for (qint64 p = (kTarBlockBytes - m_offset % kTarBlockBytes) % kTarBlockBytes; p < total;
       p += kTarBlockBytes) {
    if (at(p) != kPeerStreamEndText[0] || !zerosBefore(p)) {
      continue;
    }
    const qint64 n = std::min<qint64>(kStreamEndTextBytes, total - p);
    bool match = true;
    for (qint64 k = 1; k < n && match; ++k) {
      match = at(p + k) == kPeerStreamEndText[k];
    }
    if (!match) {
      continue;
    }
    // Release stops in front of the candidate. A whole match ends the stream and drops the line
    // with whatever follows it; a match cut off by the end of the buffer is held, to be tested
    // again with the next chunk.
    releaseEnd = p;
    ended = n == kStreamEndTextBytes;
    holdFrom = ended ? total : p;
    break;
  }

  // Zero bytes right before the next unreleased byte.
  qint64 zeros = 0;
  while (zeros < kEndOfArchiveZeroBytes && zeros < releaseEnd && at(releaseEnd - 1 - zeros) == 0) {
    ++zeros;
  }
  // When all released bytes were zero, or none were released, the run reaches back into earlier
  // calls and their count is added, up to the cap.
  if (zeros == releaseEnd) {
    zeros = std::min(kEndOfArchiveZeroBytes, zeros + m_zerosBefore);
  }

  Step step;
  step.ended = ended;
  // Held bytes begin at a block boundary and are shorter than a block, so they are released whole
  // or not at all. While they are still a candidate, or have become the end line, releaseEnd is 0
  // and the step stays empty.
  if (releaseEnd >= h) {
    step.held = m_held;
    step.body = chunk.first(releaseEnd - h);
  }
  QByteArray nextHeld;
  if (holdFrom < total) {
    nextHeld.reserve(total - holdFrom);
    for (qint64 i = holdFrom; i < total; ++i) {
      nextHeld.append(at(i));
    }
  }
  m_offset += releaseEnd;
  m_zerosBefore = zeros;
  m_held = nextHeld;
  return step;
}

// --- ReceiveDispatcher ---

ReceiveDispatcher::ReceiveDispatcher(dealWithTheData& controller) : m_controller(controller) {}

ReceiveDispatcher::~ReceiveDispatcher() = default;

QString ReceiveDispatcher::sizedProgressText(int percent) {
  return QStringLiteral("%1%").arg(percent);
}

QString ReceiveDispatcher::streamProgressText(quint64 bytes) {
  const double mib = double(bytes) * kBytesPerMiB;
  // Exactly 1024 still reads "1024 MB"; 1536 reads "1.5 GB".
  if (mib > kMiBPerGiB) {
    return QString::asprintf("%.1f GB", mib / kMiBPerGiB);
  }
  return QString::asprintf("%.0f MB", mib);
}

void ReceiveDispatcher::startReceivingOn(AsyncSocket* socket) {
  Connections& connections = m_controller.connections;
  // Returning for the socket already in use avoids a second signal connection, which would handle
  // each chunk twice.
  if (socket == nullptr || socket == connections.receivingSocket) {
    return;
  }
  if (connections.receivingSocket != nullptr) {
    AsyncSocket* old = connections.receivingSocket;
    old->disconnectNow();
    // Deletion waits for the event loop, so the old socket stays valid for code still running on
    // it.
    old->deleteLater();
  }
  connections.receivingSocket = socket;
  connect(
      socket, &AsyncSocket::readCompleted, this,
      [this, socket](const QByteArray& data, long tag) { onSocketDidReadData(socket, data, tag); });
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
}

void ReceiveDispatcher::armRawRead() {
  AsyncSocket* socket = m_controller.connections.receivingSocket;
  if (socket != nullptr && socket->isConnected()) {
    // The idle limit applies only while a receive file is open. Before that, the peer may stay
    // silent for as long as it likes.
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
  // Bytes that are not valid UTF-8 decode to no text, so they match no rule and end up under None.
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
      // Raised before the call, so cancelTransfer already finds it set.
      c.transfer.operationCancelled = true;
      c.cancelTransfer();
      return;
    case ReceivedLineKind::MessageReceipt:
      handleMessageReceipt(chunk.text);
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
  // Both are cleared before the busy check, so even a refused file resets them.
  services.settings->removeObjectForKey(kLastPasteboardReceivedKey);
  services.desktop->setMessageboxField(QString());

  if (c.transfer.transferInProgress) {
    // A connection held from before the transfer began: one transfer at a
    // time, and the one under way is left alone.
    qCInfo(lcEngine, "busy: refusing an incoming file during another transfer");
    const PeerWriteSpec cancel = peerWriteSpec(PeerWrite::CancelLine);
    // The cancel line is queued before the close is requested. With the pointer cleared
    // afterwards, later chunks from this socket are no longer treated as coming from the receiving
    // connection.
    socket->writeData(PeerProtocol::cancelLine(), cancel.timeoutSeconds, cancel.tag);
    TransferFinisher::closeAfterWriting(socket);
    c.connections.receivingSocket = nullptr;
    return;
  }
  const QString address = socket->connectedHost();
  // The question is skipped when approvals are switched off or the peer's address is trusted.
  if (!services.settings->boolForKey(kIncomingFileApprovalsKey) || c.isTrustedPeer(address)) {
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
  // Each question takes a new number, which makes the answers to earlier ones stale: if question 2
  // opens while 1 is still showing, the answer to 1 finds 2 here and is ignored. The QPointer
  // covers a socket deleted in the meantime.
  const quint64 generation = ++m_approvalGeneration;
  QPointer<AsyncSocket> asked(socket);
  services.alerts->showAlert(request, [this, generation, asked, text](const AlertAnswer& answer) {
    dealWithTheData& controller = m_controller;
    DesktopPort& desktop = *controller.services().desktop;
    const bool current = generation == m_approvalGeneration && asked != nullptr &&
                         asked == controller.connections.receivingSocket && asked->isConnected();
    // A stale answer only resets the status display. Cancelling here could hit a transfer that
    // belongs to another connection.
    if (!current) {
      desktop.stopMenuItemAnimationTimer();
      desktop.resetStatusItem();
      return;  // the connection went away meanwhile
    }
    // Index 1 is "Yes" in the button list above; any other result counts as a refusal.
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
  // Drops a delayed finish left by an earlier transfer, so that it does not act on this one.
  c.transfer.finishUpTimer.reset();
  c.transferFinisher().beginTransfer();
  m_streamEnd.reset();
  // A negative time makes the first showProgress call pass its interval check.
  m_lastProgressMs = -1;

  QString metaData = text;
  // Brings the doubled separator to the single one before parsing, so "||a.txt||12||" is read as
  // "|a.txt|12|".
  metaData.replace(QLatin1String("||"), QLatin1String("|"));
  c.incomingFileSetup().getIncomingFileNameAndSetupFileHandleWithMetaData(metaData);
}

void ReceiveDispatcher::handleMessageReceipt(const QString& text) {
  const ControllerServices& services = m_controller.services();
  const auto receipt = PeerProtocol::parseReceipt(text);
  // A receipt that cannot be parsed is dropped without a notice.
  if (!receipt) {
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
  // Each line read delivers one line, so it has to be armed again for the peer's next line to
  // arrive.
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
  m_controller.ui.hideInfoWindowTimer.reset();
  m_controller.services().desktop->animateVortex();
}

void ReceiveDispatcher::handleProgressEcho(AsyncSocket* socket, const QString& text) {
  const auto echo = PeerProtocol::parseProgressEcho(text);
  // Only an echo of exactly 100 finishes the send, and only while a transfer is running, so a late
  // or repeated one does not finish it again.
  if (echo && echo->isComplete() && m_controller.transfer.transferInProgress) {
    m_controller.finishUp();
  }
  // Checked after finishUp, so the next read is armed only if the connection is still up at that
  // point.
  if (socket != nullptr && socket->isConnected()) {
    socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
  }
}

bool ReceiveDispatcher::writePayload(QByteArrayView bytes) {
  // An empty piece succeeds even without an open file, so a scanner step that releases nothing is
  // no error.
  if (bytes.isEmpty()) {
    return true;
  }
  QFile* file = m_controller.transfer.myHandle.get();
  // A short write counts as a failure too, since a gap would shift everything after it.
  if (file == nullptr || file->write(bytes.data(), bytes.size()) != bytes.size()) {
    qCWarning(lcEngine).noquote() << "cannot write the incoming file"
                                  << m_controller.transfer.locationToDelete << ":"
                                  << (file != nullptr ? file->errorString() : QString());
    return false;
  }
  return true;
}

void ReceiveDispatcher::showProgress(bool force) {
  const TransferState& transfer = m_controller.transfer;
  Clock& clock = *m_controller.services().clock;
  const qint64 now = clock.monotonicMs();
  // Limits how often the display is updated; the last chunk passes force, so the final value is
  // shown regardless of the interval.
  if (!force && m_lastProgressMs >= 0 && now - m_lastProgressMs < kProgressIntervalMs) {
    return;
  }
  m_lastProgressMs = now;
  DesktopPort& desktop = *m_controller.services().desktop;
  // A size of 0 stands for a stream, which has no percentage; the test also keeps the division
  // below from dividing by zero.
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
    // No read is armed here, so the payload loop stops.
    return;  // the end was seen; what follows is not part of the file
  }

  bool ended = false;
  bool written = true;
  if (stream) {
    const StreamEndScanner::Step step = m_streamEnd.feed(data);
    // Held bytes come earlier in the stream and must be written first; if that fails, the body is
    // not tried.
    written = writePayload(step.held) && writePayload(step.body);
    transfer.incomingFileSizeIncremental += quint64(step.held.size() + step.body.size());
    ended = step.ended;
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
  // Tested before the end handling, so a file with a failed write is cancelled even if this was
  // its last chunk.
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
    // The next chunk is requested only after this one has been written, so a slow disk slows the
    // sender down instead of filling memory.
    armRawRead();
    return;
  }
  if (socket == nullptr || !socket->isConnected()) {
    // Everything came, but the connection had closed already.
    qCInfo(lcEngine,
           "got here: percentDoneValue == 100 && !transferDone: resetting finishup timer");
    desktop.changeStatusItem(0);
    // The timer is kept in the transfer state, where the next accepted file can drop it. It refers
    // to the controller, which must still exist when it fires.
    transfer.finishUpTimer = c.services().clock->startTimer(
        std::chrono::milliseconds(kFinishUpDelayMs), false, [&c] { c.finishUpWithDelay(); });
    return;
  }
  desktop.flashIcon();
  // Set before the echo and finishUp, so further chunks are turned away at the top of this method.
  transfer.transferDone = true;
  desktop.changeStatusItem(0);
  if (!stream && transfer.oldProtocol) {
    qCInfo(lcEngine, "we've received everything, send EOF");
    const PeerWriteSpec echo = peerWriteSpec(PeerWrite::EndEcho);
    // Queued before finishUp, so the sender's end echo is on its way before the transfer is wound
    // up.
    socket->writeData(PeerProtocol::endEchoLine(), echo.timeoutSeconds, echo.tag);
  }
  c.finishUp();
}

}  // namespace flicklet
