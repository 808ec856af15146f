/*
 * Handles what arrives on the peer sockets: a chunk is classified as a line and passed to its
 * handler, until an accepted metadata line opens a file and the receiving socket's bytes become
 * payload. Payload goes to disk through memory or is written by the socket straight into a file,
 * and both ways meet in afterPayload, which shows progress, arms the next read or ends the
 * transfer. Reads are armed one by one, so a path that returns without arming one holds the sender
 * back. A targetFileSize of 0 marks a stream, whose end m_streamEnd finds; otherwise the byte
 * count decides. A timer cancels a receive that falls below the minimum rate.
 */
#include "engine/transfer/receivedispatcher.h"

#include <limits>
#include <optional>

#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/archive/streamingunpacker.h"
#include "engine/discovery/peertrust.h"
#include "engine/messages/incomingmessages.h"
#include "engine/messages/peerrequests.h"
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

const QString kAlwaysTrustText = QStringLiteral("Always trust this device");

// A factor, not a divisor: a byte count is multiplied by it, so 5242880 bytes give 5.0.
constexpr double kBytesPerMiB = 1.0 / 1048576.0;
constexpr double kMiBPerGiB = 1024.0;

// The name field of a metadata line, for the approval question.
QString approvalNameField(const QString& text) {
  // The longer separators are tried before the plain bar, which they contain. Splitting
  // "x||photo.zip" at single bars would give "x", an empty field and "photo.zip", so the question
  // would show no name.
  QString separator = QStringLiteral("|");
  if (text.contains(QLatin1String("*|*|"))) {
    separator = QStringLiteral("*|*|");
  } else if (text.contains(QLatin1String("||"))) {
    separator = QStringLiteral("||");
  }
  // A line without a second field gives an empty string here, where at(1) would be out of range.
  return text.split(separator).value(1);
}

}  // namespace

// The finisher's signal is what restarts reads that were paused for the unpacker. With this object
// as the context, the connection ends when the dispatcher is destroyed.
ReceiveDispatcher::ReceiveDispatcher(Context context) : m_c(std::move(context)) {
  connect(&m_c.finisher, &TransferFinisher::streamingUnpackDrained, this,
          [this] { resumePausedReads(); });
}

ReceiveDispatcher::~ReceiveDispatcher() = default;

// The whole exchange is one line, so the socket is given up at once and the transfer state is
// wound up without a file. The address is taken first, while the socket is still held.
void ReceiveDispatcher::handleIncomingChatLine(const QString& text) {
  AsyncSocket* socket = m_c.connections.receivingSocket;
  const QString address = socket != nullptr ? socket->connectedHost() : QString();
  m_c.receive.incomingDataType = QStringLiteral("1");
  // The message's window brings the application forward, when it opens.
  qCInfo(lcEngine).noquote() << "receiving chat message:" << text.trimmed();
  m_c.incomingMessages.showIncomingMessage(text, address);
  m_c.services.desktop.status->setFiles(QStringLiteral("done!"));
  TransferFinisher::closeAfterWriting(m_c.connections.receivingSocket);
  // The role is cleared before finishUp, so finishUp does not find a socket there that is already
  // on its way to being closed.
  m_c.connections.receivingSocket = nullptr;
  m_c.finisher.finishUp();
}

QString ReceiveDispatcher::sizedProgressText(int percent) {
  return QStringLiteral("%1%").arg(percent);
}

// A stream has no known total, so the amount received stands in for a percentage. The switch comes
// above 1024 MiB, not at it: exactly 1024 MiB reads "1024 MB", and 1536 MiB reads "1.5 GB".
QString ReceiveDispatcher::streamProgressText(quint64 bytes) {
  const double mib = double(bytes) * kBytesPerMiB;
  if (mib > kMiBPerGiB) {
    return QString::asprintf("%.1f GB", mib / kMiBPerGiB);
  }
  return QString::asprintf("%.0f MB", mib);
}

// Gives a socket the receiving role and arms its first line read. Passing the current receiving
// socket again does nothing, which keeps its signals from being connected twice and each chunk
// from being handled twice.
void ReceiveDispatcher::startReceivingOn(AsyncSocket* socket) {
  Connections& connections = m_c.connections;
  if (socket == nullptr || socket == connections.receivingSocket) {
    return;
  }
  if (connections.receivingSocket != nullptr) {
    AsyncSocket* old = connections.receivingSocket;
    old->disconnectNow();
    // Deletion waits for the event loop, so a handler of the old socket that is still on the call
    // stack can return first.
    old->deleteLater();
  }
  connections.receivingSocket = socket;
  // The lambdas hold a plain pointer to the socket, which is sound because the socket is also the
  // sender: the connections go when it does. The handlers compare it with the current roles before
  // acting.
  connect(
      socket, &AsyncSocket::readCompleted, this,
      [this, socket](const QByteArray& data, long tag) { onSocketDidReadData(socket, data, tag); });
  connect(socket, &AsyncSocket::readIntoFileCompleted, this,
          [this, socket](quint64 bytes, int fileError, long /*tag*/) {
            onSocketDidReadIntoFile(socket, bytes, fileError);
          });
  // Chat lines and clipboard pushes may be long; every other line is short.
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead,
                         kPeerLineMaxBytes,
                         {PeerProtocol::messageLineStarts(), kPeerMessageLineMaxBytes});
}

// The idle timeout applies once a file is open. Before that the peer may stay quiet for as long as
// it likes between lines, so no limit is set.
void ReceiveDispatcher::armRawRead() {
  AsyncSocket* socket = m_c.connections.receivingSocket;
  if (socket != nullptr && socket->isConnected()) {
    socket->readData(m_c.receive.myHandle ? kPayloadIdleTimeoutSeconds : kPeerNoTimeout,
                     PeerTag::RawRead);
  }
}

// Lets the socket write sized payload straight into the file, or falls back to a read through
// memory when that cannot be done. The flush is essential: the socket writes to the descriptor
// behind QFile's back, and bytes still in QFile's buffer would otherwise reach the file later than
// data that follows them.
void ReceiveDispatcher::armPayloadRead() {
  const ReceiveState& receive = m_c.receive;
  AsyncSocket* socket = m_c.connections.receivingSocket;
  QFile* file = receive.myHandle.get();
  if (receive.targetFileSize == 0 || file == nullptr || socket == nullptr ||
      !socket->isConnected() || !file->flush()) {
    armRawRead();
    return;
  }
  // The request covers what is still missing: with 1000 bytes announced and 400 received, it is
  // 600. Callers come here before the end is reached, so the unsigned subtraction does not wrap.
  socket->readDataIntoFile(file->handle(),
                           receive.targetFileSize - receive.incomingFileSizeIncremental,
                           kPayloadIdleTimeoutSeconds, PeerTag::RawRead);
}

// Chooses how the next part of a stream is read. File content of known length may bypass memory,
// into the unpacked file or into the archive; anything else has to come through handlePayload,
// where the scanner looks for the end of the stream. With no content left, the choice is reset so
// that the next file's content is decided afresh.
void ReceiveDispatcher::armStreamRead() {
  const quint64 left = m_streamEnd.fileDataLeft();
  if (left == 0) {
    m_contentGoes = ContentGoes::Undecided;
  }
  AsyncSocket* socket = m_c.connections.receivingSocket;
  QFile* file = m_c.receive.myHandle.get();
  if (left == 0 || file == nullptr || socket == nullptr || !socket->isConnected() ||
      !file->flush()) {
    armRawRead();
    return;
  }
  // The unpacker is asked while the choice is still open. Once some content has been written
  // directly, the rest of it keeps the same route, so that one file's content is not split between
  // the two targets.
  StreamingUnpacker* unpacker = m_c.finisher.streamingUnpacker();
  if (m_contentGoes == ContentGoes::Undecided && unpacker != nullptr &&
      left >= quint64(ArchiveExpander::FileDataInFile::kEntryFileMinBytes)) {
    // A large file's content goes straight into the file it is unpacked to,
    // when the unpacker has it open: it is then written once, not twice.
    int fd = -1;
    switch (unpacker->whereNext(file->handle(), file->pos(), qint64(left), fd)) {
      case StreamingUnpacker::Next::Wait:
        // No read is armed on this path. The choice stays Undecided, so resumePausedReads comes
        // back through armStreamRead and asks the unpacker again.
        m_readsPaused = true;  // until the unpacker has caught up
        return;
      case StreamingUnpacker::Next::EntryFile: {
        auto entry = std::make_unique<QFile>();
        // On success the QFile owns the descriptor and closes it with itself. On failure ownership
        // stays here, hence the explicit close before falling back to the archive file.
        if (!entry->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
          ::close(fd);
          break;  // the unpacker takes it from the archive file just as well
        }
        // Replacing the handle destroys the QFile of an earlier entry, which closes that entry's
        // descriptor.
        m_c.receive.entryHandle = std::move(entry);
        m_contentGoes = ContentGoes::IntoEntryFile;
        break;
      }
      case StreamingUnpacker::Next::Archive:
        break;
    }
  }
  if (m_contentGoes == ContentGoes::IntoEntryFile && m_c.receive.entryHandle) {
    socket->readDataIntoFile(m_c.receive.entryHandle->handle(), left, kPayloadIdleTimeoutSeconds,
                             PeerTag::RawRead);
    return;
  }
  // Small content is cheaper to take through memory together with what surrounds it. Content
  // already going directly into the archive stays on that route even when its remainder has shrunk
  // below kMinBytes.
  if (m_contentGoes != ContentGoes::IntoArchive &&
      left < quint64(ArchiveExpander::FileDataInFile::kMinBytes)) {
    armRawRead();
    return;
  }
  socket->readDataIntoFile(file->handle(), left, kPayloadIdleTimeoutSeconds, PeerTag::RawRead);
}

// Accounts for stream content the socket wrote itself, which neither the scanner nor QFile has
// seen. With the archive at position 4096 and 1000 bytes taken, the position moves to 5096 and the
// scanner's 3000 remaining bytes become 2000. When the bytes went into an entry file, the archive
// position still advances, so later data keeps its offset in the stream.
void ReceiveDispatcher::streamDataTaken(quint64 bytes, int fileError) {
  ReceiveState& receive = m_c.receive;
  QFile* file = receive.myHandle.get();
  const qint64 offset = file->pos();
  // QFile's own position follows what the socket wrote (or, for content
  // written into its own file, leaves a hole where it lies in the stream).
  const bool placed = file->seek(offset + qint64(bytes));
  m_streamEnd.skipFileData(bytes);
  receive.incomingFileSizeIncremental += bytes;
  const bool written = fileError == 0 && placed;
  if (written) {
    const bool intoEntryFile = m_contentGoes == ContentGoes::IntoEntryFile;
    if (!intoEntryFile) {
      m_contentGoes = ContentGoes::IntoArchive;
    }
    if (StreamingUnpacker* unpacker = m_c.finisher.streamingUnpacker(); unpacker != nullptr) {
      // Read after skipFileData, so it is what remains beyond these bytes. The unpacker is told
      // where the content lies instead of being handed a copy.
      const auto leftAfter = qint64(m_streamEnd.fileDataLeft());
      if (intoEntryFile) {
        unpacker->feedFromEntryFile(offset, qint64(bytes), leftAfter);
      } else {
        unpacker->feedFromArchive(file->handle(), offset, qint64(bytes), leftAfter);
      }
    }
  }
  // Content inside a stream does not end it, so ended is false here; the end is recognized in
  // handlePayload.
  afterPayload(true, false, written);
}

// Completion of a direct read. A completion may arrive after its socket lost the receiving role or
// after the transfer ended, and must then not touch the counters or the file of whatever came
// next.
void ReceiveDispatcher::onSocketDidReadIntoFile(AsyncSocket* socket, quint64 bytes, int fileError) {
  Context& c = m_c;
  const TransferShared& transfer = c.transfer;
  const ReceiveState& receive = c.receive;
  if (socket == nullptr || socket != c.connections.receivingSocket || !receive.myHandle ||
      !transfer.transferInProgress || transfer.transferDone) {
    return;
  }
  const PeerWindows::Scope cause(c.peerWindows, socket->connectedHost());
  const bool stream = receive.targetFileSize == 0;
  // Nothing came and nothing failed, so a read is simply armed again. Counting it as payload would
  // redraw progress and, with the old protocol, send a needless echo.
  if (bytes == 0 && fileError == 0) {
    if (stream) {
      armStreamRead();
    } else {
      armPayloadRead();
    }
    return;
  }
  m_rateFloor.received(c.services.clock->monotonicMs(), qint64(bytes));
  if (fileError != 0) {
    qCWarning(lcEngine).noquote() << "cannot write the incoming file" << receive.locationToDelete
                                  << ":" << QString::fromLocal8Bit(std::strerror(fileError));
  }
  if (stream) {
    // A write error is passed on together with the bytes: they are still counted, and afterPayload
    // then cancels the transfer with an alert.
    streamDataTaken(bytes, fileError);
    return;
  }
  const bool ended = sizedPayloadTaken(bytes);
  afterPayload(false, ended, fileError == 0);
}

// The end is decided by the byte count and not by the percentage, which is cut to a whole number:
// 750 of 1000 gives 75, and 999 gives 99. Needs a targetFileSize above 0, as it divides by it.
bool ReceiveDispatcher::sizedPayloadTaken(quint64 bytes) {
  ReceiveState& receive = m_c.receive;
  receive.incomingFileSizeIncremental += bytes;
  receive.percentDoneValue =
      int(double(receive.incomingFileSizeIncremental) / double(receive.targetFileSize) * 100.0);
  return receive.incomingFileSizeIncremental >= receive.targetFileSize;
}

// Entry point for data read into memory, from whichever role the socket has. Payload is split off
// before recognition, because file bytes could happen to look like a protocol line.
void ReceiveDispatcher::onSocketDidReadData(AsyncSocket* socket, const QByteArray& data,
                                            long /*tag*/) {
  if (socket == nullptr) {
    return;
  }
  Context& c = m_c;
  const Connections& connections = c.connections;
  const bool fromReceiving = socket == connections.receivingSocket;
  const bool fromSending = socket == connections.mySocket;
  // Whatever a peer's bytes make us show is that peer's window.
  std::optional<PeerWindows::Scope> cause;
  // The scope has to last until the method returns, so it sits in an optional outside this block;
  // other sockets get none.
  if (fromReceiving) {
    cause.emplace(c.peerWindows, socket->connectedHost());
  }

  // Once the receive file is open, the connection carries payload only. A
  // handle kept open past the end of its transfer (its delayed release) does
  // not make the next connection's lines payload.
  if (fromReceiving && c.receive.myHandle && c.transfer.transferInProgress) {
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
  roles.myClipboardSocket = socket == connections.myClipboardSocket && socket->isConnected();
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
      c.finisher.cancelTransfer();
      return;
    case ReceivedLineKind::MessageReceipt:
      handleMessageReceipt(socket, chunk.text);
      return;
    case ReceivedLineKind::EndEcho:
      return;
    case ReceivedLineKind::ChatMessage:
      if (fromReceiving) {
        handleIncomingChatLine(chunk.text);
      }
      return;
    case ReceivedLineKind::ClipboardRequest:
      c.peerRequests.answerClipboardRequest(c.connections.receivingSocket);
      return;
    case ReceivedLineKind::ClipboardReply:
      c.peerRequests.handleClipboardReply(c.connections.myClipboardSocket, chunk.text);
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

// Refuses the file, accepts it at once, or asks the user. Chunks of a receive with an open file go
// to handlePayload, so the transfer found under way here is another one, such as a send or an
// archive still being unpacked.
void ReceiveDispatcher::handleMetaData(AsyncSocket* socket, const QString& text) {
  Context& c = m_c;
  const ControllerServices& services = c.services;
  services.settings->remove(settingkeys::lastPasteboardReceived);
  services.desktop.status->setMessage(QString());

  if (c.transfer.transferInProgress || c.receive.busyUnTarring) {
    // A connection held from before the transfer began: one transfer at a
    // time, and the one under way is left alone. An archive still being
    // unpacked (its receive cancelled meanwhile) counts as under way.
    qCInfo(lcEngine, "busy: refusing an incoming file during another transfer");
    const PeerWriteSpec cancel = peerWriteSpec(PeerWrite::CancelLine);
    socket->writeData(PeerProtocol::cancelLine(), cancel.timeoutSeconds, cancel.tag);
    TransferFinisher::closeAfterWriting(socket);
    // Only the role is given up. Calling cancelTransfer here would stop the transfer that is meant
    // to continue.
    c.connections.receivingSocket = nullptr;
    return;
  }
  const QString address = socket->connectedHost();
  if (!services.settings->value(settingkeys::incoming_file_approvals) ||
      c.trust.isTrustedPeer(address)) {
    c.peerWindows.setReceivingPeer(address);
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
  // Numbers the questions so that an older one cannot accept a newer file: if question 5 is asked
  // while 4 is still open, the answer to 4 no longer matches and does nothing but reset the status
  // item.
  const quint64 generation = ++m_approvalGeneration;
  // Becomes null when the socket is deleted, which a plain pointer captured in the answer's
  // callback could not tell.
  QPointer<AsyncSocket> asked(socket);
  services.alerts->showAlert(request, [this, generation, asked, text,
                                       address](const AlertAnswer& answer) {
    Context& controller = m_c;
    const PeerWindows::Scope cause(controller.peerWindows, address);
    const DesktopViews& desktop = controller.services.desktop;
    const bool current = generation == m_approvalGeneration && asked != nullptr &&
                         asked == controller.connections.receivingSocket && asked->isConnected();
    if (!current) {
      desktop.statusItem->stopMenuItemAnimationTimer();
      desktop.statusItem->resetStatusItem();
      return;  // the connection went away meanwhile
    }
    // Index 1 is "Yes" in the button list above; any other result counts as a refusal.
    if (answer.buttonIndex != 1) {
      controller.finisher.cancelTransfer();
      desktop.statusItem->stopMenuItemAnimationTimer();
      desktop.statusItem->resetStatusItem();
      return;
    }
    // Reached after a "Yes" only, so ticking the box and answering "No" does not add trust.
    if (answer.checkboxChecked) {
      controller.trust.alwaysTrustThisDevice(true);
    }
    desktop.statusItem->stopMenuItemAnimationTimer();
    desktop.statusItem->resetStatusItem();
    controller.peerWindows.setReceivingPeer(address);
    acceptMetaData(text);
  });
}

// Shared by the direct and the approved path. The views are prepared first, then the state of the
// previous receive is cleared, and only then is the file set up, so that setup starts from zeroed
// counters.
void ReceiveDispatcher::acceptMetaData(const QString& text) {
  Context& c = m_c;
  const ControllerServices& services = c.services;
  const DesktopViews& desktop = services.desktop;
  c.ui.animationFrame = 1.0F;
  if (!services.settings->value(settingkeys::hideDropZone)) {
    desktop.dropZone->setDropZoneWindowAlpha(1.0);
  }
  desktop.vortexRender->startVortex(true);
  c.finisher.setMenubarState(TransferPhase::Receiving);
  desktop.dropZone->animateMouseInVortex();
  c.ui.hideInfoWindowTimer.reset();
  desktop.dropZone->animateVortex();
  desktop.dataWindow->unhideStuff();
  desktop.dataWindow->showDataWindow();
  desktop.dataWindow->setCancelImageVisible(true);

  c.receive.incomingFileSizeIncremental = 0;
  c.receive.percentDoneValue = 0;
  // A delayed finish still pending from an earlier receive would otherwise fire during this one
  // and end it.
  c.receive.finishUpTimer.reset();
  c.finisher.beginTransfer();
  m_streamEnd.reset();
  // A negative time means nothing has been shown yet, so the first progress update is not held
  // back by the interval.
  m_lastProgressMs = -1;
  m_readsPaused = false;
  m_contentGoes = ContentGoes::Undecided;

  QString metaData = text;
  // Brings the double-bar form to single bars: "a||b" becomes "a|b". The separator "*|*|" has no
  // two adjacent bars and stays as it is.
  metaData.replace(QLatin1String("||"), QLatin1String("|"));
  c.incomingFileSetup.getIncomingFileNameAndSetupFileHandleWithMetaData(metaData);
  // Setup can end without an open file or with the transfer called off, and then there is no rate
  // to watch.
  if (c.receive.myHandle && c.transfer.transferInProgress) {
    startRateFloor();
  }
}

// A receipt that does not parse is dropped silently. The peer's allowance is checked before
// anything is shown, so a flood of receipts does not become a flood of notifications.
void ReceiveDispatcher::handleMessageReceipt(AsyncSocket* socket, const QString& text) {
  const ControllerServices& services = m_c.services;
  const auto receipt = PeerProtocol::parseReceipt(text);
  if (!receipt) {
    return;
  }
  const QString peer = socket != nullptr ? socket->connectedHost() : QString();
  if (!m_c.peerWindows.admitReplacingWindow(peer)) {
    qCInfo(lcEngine).noquote() << "too many notifications from" << peer << ": receipt not shown";
    return;
  }
  QString reader = receipt->user;
  if (services.settings->value(settingkeys::useMachineNameNotUserName)) {
    reader += QStringLiteral(" / ") + receipt->host;
  }
  services.notifier->postUserNotification(
      QStringLiteral("Your message has been read \n%1").arg(reader), QString(), QString(), {});
}

void ReceiveDispatcher::handleConfirmation(AsyncSocket* socket) {
  // Keeps the line reading going on this socket; without it, later lines such as progress echoes
  // would not be delivered.
  socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
  m_c.ui.hideInfoWindowTimer.reset();
  m_c.services.desktop.dropZone->animateVortex();
}

// An echo short of complete just arms the next line read. A complete one ends the transfer, by way
// of receiverAcceptedSend when the send is waiting for the receiver's verdict.
void ReceiveDispatcher::handleProgressEcho(AsyncSocket* socket, const QString& text) {
  const auto echo = PeerProtocol::parseProgressEcho(text);
  if (echo && echo->isComplete() && m_c.transfer.transferInProgress) {
    if (m_c.sendAwaitsReceiverVerdict()) {
      m_c.receiverAcceptedSend();  // the sent file's success, then finishUp
    } else {
      m_c.finisher.finishUp();
    }
  }
  // Checked after the finishing calls, since they may have closed the connection.
  if (socket != nullptr && socket->isConnected()) {
    socket->readDataToData(QByteArray(kPeerLineDelimiter), kPeerNoTimeout, PeerTag::LineRead);
  }
}

// A short write counts as a failure, because the file would have a gap. Empty input succeeds even
// without a file, so callers can pass both parts of a scanner step unchecked. The bytes may stay
// in QFile's buffer, which is why direct reads flush first.
bool ReceiveDispatcher::writePayload(QByteArrayView bytes) {
  if (bytes.isEmpty()) {
    return true;
  }
  QFile* file = m_c.receive.myHandle.get();
  if (file == nullptr || file->write(bytes.data(), bytes.size()) != bytes.size()) {
    qCWarning(lcEngine).noquote() << "cannot write the incoming file"
                                  << m_c.receive.locationToDelete << ":"
                                  << (file != nullptr ? file->errorString() : QString());
    return false;
  }
  return true;
}

// Feeds the unpacker the same bytes, in the same order, as were written to the archive: first
// those held back from earlier chunks, then this chunk's body. finishInput comes last, as it
// closes the input.
void ReceiveDispatcher::unpackPayload(const QByteArray& chunk, const StreamEndScanner::Step& step,
                                      bool ended) {
  StreamingUnpacker* unpacker = m_c.finisher.streamingUnpacker();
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

// The drained signal can also come when nothing is paused; the flag then prevents a second read
// beside the one already armed. If the transfer ended during the pause, only the flag is cleared.
void ReceiveDispatcher::resumePausedReads() {
  if (!m_readsPaused) {
    return;
  }
  m_readsPaused = false;
  const TransferShared& transfer = m_c.transfer;
  const ReceiveState& receive = m_c.receive;
  if (receive.myHandle && transfer.transferInProgress && !transfer.transferDone) {
    // The sender was held back by us, not slow: its window starts anew.
    m_rateFloor.restart(m_c.services.clock->monotonicMs());
    armRateFloorTimer();
    armStreamRead();
  }
}

void ReceiveDispatcher::startRateFloor() {
  // Remembered so that a timer left from this receive does not judge a later connection.
  m_rateFloorSocket = m_c.connections.receivingSocket;
  m_rateFloor.restart(m_c.services.clock->monotonicMs());
  armRateFloorTimer();
}

void ReceiveDispatcher::armRateFloorTimer() {
  Clock& clock = *m_c.services.clock;
  // A deadline already past gives an immediate check: at 5200 with a deadline of 5000 the wait is
  // 0, not -200. checkRateFloor arms the timer again after each passed check.
  const qint64 wait = std::max<qint64>(0, m_rateFloor.deadlineMs() - clock.monotonicMs());
  m_rateFloorTimer =
      clock.startTimer(std::chrono::milliseconds(wait), false, [this] { checkRateFloor(); });
}

void ReceiveDispatcher::checkRateFloor() {
  Context& c = m_c;
  const TransferShared& transfer = c.transfer;
  const ReceiveState& receive = c.receive;
  AsyncSocket* socket = c.connections.receivingSocket;
  // A sized receive that has all its bytes may still be waiting for its finish, and silence from
  // the sender is then expected.
  const bool allCame =
      receive.targetFileSize > 0 && receive.incomingFileSizeIncremental >= receive.targetFileSize;
  if (!receive.myHandle || !transfer.transferInProgress || transfer.transferDone || allCame ||
      socket == nullptr || socket != m_rateFloorSocket || !socket->isConnected()) {
    return;  // that receive is over, or ends on its own now
  }
  if (m_readsPaused) {
    return;  // resumePausedReads starts the window again
  }
  if (!m_rateFloor.tooSlow(c.services.clock->monotonicMs())) {
    armRateFloorTimer();
    return;
  }
  const QString name = receive.fileNameAsSavedIncludingDupsExtension;
  qCWarning(lcEngine).noquote()
      << QStringLiteral("cancelling the receive of %1 from %2: fewer than %3 bytes in %4 s")
             .arg(name, socket->connectedHost())
             .arg(ReceiveRateFloor::kMinBytesPerWindow)
             .arg(ReceiveRateFloor::kWindowMs / 1000);
  c.finisher.cancelTransfer();
  // Set after cancelTransfer, so that a status text set by the cancel does not replace the reason.
  c.services.desktop.status->setFiles(QStringLiteral("too slow: under %1 KB in %2 s")
                                          .arg(ReceiveRateFloor::kMinBytesPerWindow / 1024)
                                          .arg(ReceiveRateFloor::kWindowMs / 1000));
}

// Limits redraws to one per kProgressIntervalMs, as chunks can come far faster. The last chunk
// forces one, or the display could stop short of the final value. A stream gets no bar position,
// having no total to divide by.
void ReceiveDispatcher::showProgress(bool force) {
  const ReceiveState& receive = m_c.receive;
  Clock& clock = *m_c.services.clock;
  const qint64 now = clock.monotonicMs();
  if (!force && m_lastProgressMs >= 0 && now - m_lastProgressMs < kProgressIntervalMs) {
    return;
  }
  m_lastProgressMs = now;
  const DesktopViews& desktop = m_c.services.desktop;
  if (receive.targetFileSize > 0) {
    desktop.status->setPercentDone(sizedProgressText(receive.percentDoneValue));
    desktop.status->setProgress(double(receive.incomingFileSizeIncremental) /
                                double(receive.targetFileSize));
  } else {
    desktop.status->setPercentDone(streamProgressText(receive.incomingFileSizeIncremental));
  }
}

void ReceiveDispatcher::handlePayload(const QByteArray& data) {
  Context& c = m_c;
  TransferShared& transfer = c.transfer;
  ReceiveState& receive = c.receive;
  const bool stream = receive.targetFileSize == 0;

  if (data.isEmpty()) {
    if (stream) {
      armStreamRead();
    } else {
      armRawRead();
    }
    return;
  }
  // No read is armed here, so the socket is left to the finish that is under way.
  if (transfer.transferDone) {
    return;  // the end was seen; what follows is not part of the file
  }
  m_rateFloor.received(c.services.clock->monotonicMs(), data.size());

  bool ended = false;
  bool written = true;
  if (stream) {
    // The scanner may keep back bytes that could belong to the end mark and release them as held
    // in a later step. They precede the body in the stream, so they are written first, and the
    // count covers just what was released.
    const StreamEndScanner::Step step = m_streamEnd.feed(data);
    written = writePayload(step.held) && writePayload(step.body);
    receive.incomingFileSizeIncremental += quint64(step.held.size() + step.body.size());
    ended = step.ended;
    // After a failed write the unpacker gets nothing, so it does not run ahead of the archive
    // file.
    if (written) {
      unpackPayload(data, step, ended);
    }
  } else {
    // Bytes past the announced size are not part of the file.
    const quint64 remaining = receive.targetFileSize - receive.incomingFileSizeIncremental;
    // With 1000 bytes announced, 900 received and 300 arriving, 100 are taken and 200 dropped.
    // This also keeps the count from passing the target, so remaining cannot wrap on a later call.
    const qsizetype take = qsizetype(std::min<quint64>(remaining, quint64(data.size())));
    if (take < data.size()) {
      qCWarning(lcEngine, "dropping %lld bytes past the announced size",
                static_cast<long long>(data.size() - take));
    }
    written = writePayload(QByteArrayView(data).first(take));
    ended = sizedPayloadTaken(quint64(take));
  }
  afterPayload(stream, ended, written);
}

// Common end of each payload step, whether the bytes came through memory or went directly to a
// file. It leaves with a read armed, reads paused, or the transfer finished or cancelled.
void ReceiveDispatcher::afterPayload(bool stream, bool ended, bool written) {
  Context& c = m_c;
  TransferShared& transfer = c.transfer;
  ReceiveState& receive = c.receive;
  const DesktopViews& desktop = c.services.desktop;
  AsyncSocket* socket = c.connections.receivingSocket;
  if (!written) {
    c.services.alerts->showMessage(
        AlertStyle::Warning, QStringLiteral("Save Error"),
        QStringLiteral("\"%1\" could not be written. The transfer has been cancelled.")
            .arg(receive.fileNameAsSavedIncludingDupsExtension));
    c.finisher.cancelTransfer();
    return;
  }
  showProgress(ended);
  if (!stream && transfer.oldProtocol && socket != nullptr) {
    const PeerWriteSpec echo = peerWriteSpec(PeerWrite::ProgressEcho);
    socket->writeData(PeerProtocol::progressEchoLine(receive.percentDoneValue), echo.timeoutSeconds,
                      echo.tag);
  }

  if (!ended) {
    StreamingUnpacker* unpacker = c.finisher.streamingUnpacker();
    // With no read armed, TCP's flow control slows the sender while the unpacker catches up;
    // resumePausedReads takes over from there.
    if (stream && unpacker != nullptr && unpacker->pauseRequested()) {
      m_readsPaused = true;
      return;
    }
    if (stream) {
      armStreamRead();
    } else {
      armPayloadRead();
    }
    return;
  }
  if (socket == nullptr || !socket->isConnected()) {
    // Everything came, but the connection had closed already.
    qCInfo(lcEngine,
           "got here: percentDoneValue == 100 && !transferDone: resetting finishup timer");
    desktop.status->setProgress(1.0);
    // transferDone stays false on this path, and finishing is left to the timer. The lambda's
    // reference leads to the member m_c, not to a local, so it stays valid after this method
    // returns.
    receive.finishUpTimer =
        c.services.clock->startTimer(std::chrono::milliseconds(kFinishUpDelayMs), false,
                                     [&c] { c.finisher.finishUpWithDelay(); });
    return;
  }
  desktop.dropZone->flashIcon();
  // Set before finishUp, so that chunks still arriving are ignored by both payload handlers.
  transfer.transferDone = true;
  desktop.status->setProgress(1.0);
  if (!stream && transfer.oldProtocol) {
    qCInfo(lcEngine, "we've received everything, send EOF");
    const PeerWriteSpec echo = peerWriteSpec(PeerWrite::EndEcho);
    // Queued before finishUp, which may let go of the socket.
    socket->writeData(PeerProtocol::endEchoLine(), echo.timeoutSeconds, echo.tag);
  }
  c.finisher.finishUp();
}

}  // namespace flicklet
