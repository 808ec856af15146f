/*
 * Sends one item to a peer, either a single file or a folder as a tar stream, and reports success
 * only when the peer closes the connection in an orderly way. connectToHost fixes the path and
 * size, sendMetaData announces them, and the completion of that write starts the payload. For a
 * folder, a worker thread builds the tar and posts its parts to the main thread, where pumpStream
 * writes them; credits limit how far the worker can run ahead. m_underway and m_awaitingVerdict
 * decide which socket callbacks still count, so they must be set and cleared in step with the
 * writes. Delayed removal of temporary archives and the sending of receipts are handled here too.
 */
#include "engine/transfer/payloadsender.h"

#include <sys/stat.h>

#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>

#include "engine/archive/archivers.h"
#include "engine/archive/tarit.h"
#include "engine/archive/tarstreamwriter.h"
#include "engine/discovery/ownhost.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peerprotocol.h"
#include "engine/protocol/stringadditions.h"
#include "engine/transfer/peerconnector.h"
#include "platform/alerts.h"
#include "platform/asyncsocket.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/usernotifier.h"

namespace flicklet {
// The state a tar stream's worker shares with the main thread.
struct PayloadSender::Stream {
  // Guards credits and stop, which the worker and the main thread both use. The queues below need
  // no lock because only the main thread touches them.
  QMutex mutex;
  QWaitCondition wake;
  // One credit stands for one item handed over and not yet fully written. When they run out the
  // worker waits, so a slow network cannot make the queue grow without limit.
  int credits = kStreamPiecesInFlight;
  bool stop = false;
  // Set together with stop, because the worker may be busy inside the tar writer or asleep in
  // takeCredit, and each needs its own signal.
  CancelToken cancel = makeCancelToken();

  // Takes one credit, waiting for it; false once the stream is stopped.
  bool takeCredit() {
    QMutexLocker lock(&mutex);
    // The loop is needed because a wait can end without a credit being there. A stop wins even
    // when credits are left, so a stopped stream hands over nothing more.
    while (credits == 0 && !stop) {
      wake.wait(&mutex);
    }
    if (stop) {
      return false;
    }
    --credits;
    return true;
  }
  void giveCredit() {
    QMutexLocker lock(&mutex);
    ++credits;
    wake.wakeAll();
  }

  // Main thread only. What the worker handed over, in stream order: a piece,
  // or a file body still to be sent from `offset`.
  struct Item {
    // Filled for a piece; for a file body it stays empty and the file pointer is set instead,
    // which is how pumpStream tells the two apart.
    QByteArray bytes;
    TarStreamWriter::SharedFile file;
    quint64 offset = 0;
    quint64 end = 0;
    QString path;
  };
  std::deque<Item> pending;
  // Per socket write in flight: whether it ends an item (which frees a credit).
  std::deque<bool> inFlight;
  bool written = false;  // the worker has handed over the whole stream
};

// Hands the tar writer's pieces and file bodies to the main thread, no more
// of them held than the stream has credits.
class PayloadSender::StreamSink final : public TarStreamWriter::Sink {
 public:
  StreamSink(PayloadSender& sender, std::shared_ptr<Stream> stream)
      : m_sender(sender), m_stream(std::move(stream)) {}

  // Runs on the worker. The credit is taken before the call is posted, so calls still waiting in
  // the event queue count against the limit too; false tells the tar writer to stop.
  bool piece(QByteArray bytes) override {
    if (!m_stream->takeCredit()) {
      return false;
    }
    QMetaObject::invokeMethod(
        &m_sender,
        [sender = &m_sender, stream = m_stream, bytes = std::move(bytes)] {
          // Queued calls from one thread to one object arrive in the order they were posted, and
          // that keeps the tar in order. The captured pointer keeps the stream alive even if the
          // sender has moved on.
          stream->pending.push_back({bytes, {}, 0, 0, {}});
          sender->pumpStream(stream);
        },
        Qt::QueuedConnection);
    return true;
  }

  // Passes on the open file, not its contents: one credit covers a body of any length, and its
  // bytes are read only as the socket takes them.
  bool fileBody(const TarStreamWriter::SharedFile& file, std::uint64_t length,
                const QString& path) override {
    if (!m_stream->takeCredit()) {
      return false;
    }
    QMetaObject::invokeMethod(
        &m_sender,
        [sender = &m_sender, stream = m_stream, file, length, path] {
          stream->pending.push_back({{}, file, 0, length, path});
          sender->pumpStream(stream);
        },
        Qt::QueuedConnection);
    return true;
  }

 private:
  PayloadSender& m_sender;
  std::shared_ptr<Stream> m_stream;
};

PayloadSender::PayloadSender(Context context) : m_c(std::move(context)) {}

// The order matters: a worker waiting for a credit wakes only when stopped, so joining first could
// wait forever.
PayloadSender::~PayloadSender() {
  stopSending();
  joinStreamThread();
}

// One pass is not enough for longer runs: "a////b" becomes "a//b" and only then "a/b".
QString PayloadSender::collapseDoubleSlashes(const QString& path) {
  QString result = path;
  while (result.contains(QLatin1String("//"))) {
    result.replace(QLatin1String("//"), QLatin1String("/"));
  }
  return result;
}

// Looks for the word anywhere in the path, so "a.tar.gz" matches as well. The removal check pairs
// this loose test with stricter ones.
bool PayloadSender::hasArchiveName(const QString& path) {
  for (const char* word : {".tar", ".ditto", ".izip", ".zip"}) {
    if (containsString(path, QLatin1String(word))) {
      return true;
    }
  }
  return false;
}

// The size is measured once, here, and used both for the announcement and for the payload, so the
// two agree even if the file changes in between.
void PayloadSender::connectToHost(const QString& path) {
  m_c.beginTransfer();
  const DesktopViews& desktop = m_c.services.desktop;
  SendState& send = m_c.send;
  const QString itemPath = collapseDoubleSlashes(path);
  stopSending();  // an earlier stream, if any, ends here
  desktop.dataWindow->showDataWindow();
  desktop.dataWindow->unhideStuff();
  desktop.status->setFiles(QString());
  desktop.status->setPercentDone(QString());
  desktop.status->setMessage(QStringLiteral("connecting..."));
  // Read back after the payload has been written, to decide whether this was a temporary archive
  // to remove.
  m_c.services.settings->set(settingkeys::lastSentPath, itemPath);
  send.theIncomingPath = itemPath;

  if (!send.streamingTransfer) {
    const QFileInfo info(itemPath);
    // A folder or a missing path counts as size 0 here and is refused just like an empty file. A
    // size of 0 cannot be sent for a plain file anyway, since in the metadata it stands for a
    // stream.
    m_payloadSize = info.isFile() ? quint64(info.size()) : 0;
    send.dataObjectAlreadyReleased = false;
    if (m_payloadSize == 0) {
      qCInfo(lcEngine, "data fork length = %lu, nothing to send", 0UL);
      desktop.messageWindows->bringApplicationForward();
      desktop.classicWindows->closeClassicWindows();
      m_c.services.alerts->showMessage(
          AlertStyle::Critical,
          QStringLiteral("The file you are sending has no data \"fork\" i.e., a text clipping or "
                         "similar file."),
          QStringLiteral("Please .zip it and try to resend it."));
      desktop.status->setMessage(QStringLiteral("cancelling..."));
      m_c.cancelTransfer();
      return;
    }
  } else {
    // The length of a tar stream is not known in advance; the end line marks its end instead.
    m_payloadSize = 0;
  }
  send.incomingDataName = Archivers::lastPathComponent(itemPath);
  m_c.connectToChosenDestination();
}

void PayloadSender::sendMetaData() {
  SendState& send = m_c.send;
  AsyncSocket* socket = m_c.connections.mySocket;
  m_c.services.desktop.status->setMessage(QStringLiteral("probing..."));
  // Without a socket, or before connectToHost has filled in the name and path, nothing is sent and
  // no flag changes.
  if (socket == nullptr || send.incomingDataName.isEmpty() || send.theIncomingPath.isEmpty()) {
    return;
  }
  const PeerItemKind kind =
      send.streamingTransfer ? PeerItemKind::StreamedFolder : PeerItemKind::File;
  const QString name =
      PeerProtocol::metaDataNameField(send.theIncomingPath, m_c.platform.tmpDirectory, kind);
  const quint64 size = send.streamingTransfer ? 0 : m_payloadSize;
  const QByteArray line =
      PeerProtocol::metaDataLine(name, size, m_c.platform.truncatedUserNameFromBonjour);
  qCInfo(lcEngine).noquote() << QStringLiteral(
                                    "size of metadata to be sent is %1, it looks like this: %2")
                                    .arg(line.size())
                                    .arg(QString::fromUtf8(line));
  const PeerWriteSpec spec = peerWriteSpec(PeerWrite::MetaDataLine);
  // Set before the write, because the completion handler ignores the metadata tag unless a send is
  // underway.
  m_underway = true;
  m_awaitingVerdict = false;
  send.finishedWritingPayloadData = false;
  socket->writeData(line, spec.timeoutSeconds, spec.tag);
}

void PayloadSender::sendData() {
  const DesktopViews& desktop = m_c.services.desktop;
  SendState& send = m_c.send;
  AsyncSocket* socket = m_c.connections.mySocket;
  if (socket == nullptr) {
    return;
  }
  desktop.vortexRender->startVortex(false);
  m_c.setTransferInProgress(true);
  desktop.statusItem->setCancelMenuItemEnabled(true);
  m_c.getGoing(true);
  desktop.status->setPercentDone(QStringLiteral("0%"));
  const PeerWriteSpec spec = peerWriteSpec(PeerWrite::FilePayload);
  // Asks for the announced number of bytes, not for whatever size the file has by now.
  socket->writeFile(send.theIncomingPath, 0, m_payloadSize, spec.timeoutSeconds, spec.tag);
  desktop.status->setMessage(send.messageBoxPlaceholder);
  desktop.status->setFiles(send.myFilesFieldPlaceholder);
  m_c.setMenubarState(TransferPhase::Sending);
}

void PayloadSender::onSocketWriteProgress(AsyncSocket* socket, long tag, quint64 done,
                                          quint64 total) {
  // Only a single file has a known total to measure against. The test for zero also avoids a
  // division by zero.
  if (socket == m_c.connections.mySocket && tag == PeerTag::FilePayload && total > 0) {
    m_c.services.desktop.status->setProgress(double(done) / double(total));
  }
}

// Drives the send from one step to the next: each finished write, known by its tag, starts what
// follows. Chat receipts use their own socket and are dealt with first.
void PayloadSender::onSocketDidWriteDataWithTag(AsyncSocket* socket, long tag) {
  TransferShared& transfer = m_c.transfer;
  SendState& send = m_c.send;
  const ReceiveState& receive = m_c.receive;
  const DesktopViews& desktop = m_c.services.desktop;
  if (socket == m_c.connections.myChatSocket && tag == PeerTag::ChatLine) {
    // A receipt written while a file goes either way must not end that transfer.
    if (m_underway || (receive.myHandle && transfer.transferInProgress)) {
      return;
    }
    desktop.dataWindow->unhideStuff();
    desktop.status->setFiles(QStringLiteral("done!"));
    m_c.finishUpLeavingIncoming();
    desktop.classicWindows->closeClassicWindows();
    desktop.dataWindow->resetDataWindowFadeout();
    desktop.dataWindow->fadeOutSlowly();
    return;
  }
  // Completions that arrive after stopSending are dropped here, so an abandoned send cannot start
  // its next step.
  if (socket != m_c.connections.mySocket || !m_underway) {
    return;
  }
  switch (tag) {
    case PeerTag::MetaData:
      // The payload follows as soon as the metadata line has been written; the peer's confirmation
      // is not waited for at this point.
      if (send.streamingTransfer) {
        desktop.vortexRender->startVortex(false);
        m_c.setTransferInProgress(true);
        desktop.statusItem->setCancelMenuItemEnabled(true);
        m_c.getGoing(true);
        desktop.status->setMessage(send.messageBoxPlaceholder);
        desktop.status->setFiles(send.myFilesFieldPlaceholder);
        m_c.setMenubarState(TransferPhase::Sending);
        streamTarToSocket({send.theIncomingPath});
      } else {
        sendData();
      }
      break;
    case PeerTag::FilePayload:
      // Handed to the kernel is not received: a receiver may still refuse a
      // small file it already holds. The verdict comes with its close.
      send.finishedWritingPayloadData = true;
      send.dataObjectAlreadyReleased = true;
      m_awaitingVerdict = true;
      m_verdictForStream = false;
      checkToSeeIfWeNeedToDeleteOldArchive();
      break;
    case PeerTag::StreamPiece:
      if (m_stream && !m_stream->inFlight.empty()) {
        // pumpStream may reset m_stream, so this copy keeps the stream alive until the call
        // returns.
        const std::shared_ptr<Stream> stream = m_stream;
        // Writes finish in the order they were queued, so the front flag belongs to this one. The
        // credit comes back only with the last write of an item.
        if (stream->inFlight.front()) {
          stream->giveCredit();
        }
        stream->inFlight.pop_front();
        pumpStream(stream);
      }
      break;
    case PeerTag::StreamEnd:
      // As with a file, written does not mean accepted; the result comes when the receiver closes.
      send.finishedWritingPayloadData = true;
      m_awaitingVerdict = true;
      m_verdictForStream = true;
      break;
    default:
      break;
  }
}

// Counts only while a verdict is awaited. A reset at that point means the receiver turned the item
// down, even though all of it was written.
void PayloadSender::receiverClosedConnection(bool orderly) {
  if (!awaitsReceiverVerdict()) {
    return;
  }
  if (!orderly) {
    qCInfo(lcEngine, "the receiver reset the connection after the payload: cancelled");
    m_c.cancelTransfer();
    return;
  }
  receiverAccepted();
}

void PayloadSender::receiverAccepted() {
  if (!awaitsReceiverVerdict()) {
    return;
  }
  TransferShared& transfer = m_c.transfer;
  SendState& send = m_c.send;
  // Cleared before finishUp, so that late write completions no longer count as part of this send.
  m_underway = false;
  m_awaitingVerdict = false;
  if (m_verdictForStream) {
    m_c.finishUp();
    return;
  }
  m_c.services.notifier->postUserNotification(QStringLiteral("File sent successfully."), {}, {},
                                              {});
  // The notification is posted in any case, but the list entry and the finishing steps are left
  // out if the transfer has already been ended elsewhere.
  if (transfer.transferInProgress) {
    m_c.services.desktop.recentTransfers->addToRecentTransfers(
        Archivers::lastPathComponent(send.theIncomingPath), true);
    m_c.finishUp();
  }
}

// The old worker must be joined first: assigning to a std::thread that is still joinable ends the
// program. m_underway is set after stopSending because that call clears it.
void PayloadSender::streamTarToSocket(const QStringList& paths) {
  stopSending();
  joinStreamThread();
  m_underway = true;
  auto stream = std::make_shared<Stream>();
  m_stream = stream;
  // Only the first path is sent; an empty list gives an empty path.
  const QString itemPath = paths.value(0);
  // The worker may use this object freely because the destructor joins it before the members go
  // away.
  m_streamThread = std::thread([this, stream, itemPath] {
    StreamSink sink(*this, stream);
    const auto written = TarStreamWriter::write(itemPath, sink, stream->cancel);
    const bool ok = bool(written);
    const QString message = ok ? QString() : written.error().message;
    // Posted after the last item from the same thread, so streamEnded runs once all items are in
    // the pending queue.
    QMetaObject::invokeMethod(
        this, [this, stream, ok, message] { streamEnded(stream, ok, message); },
        Qt::QueuedConnection);
  });
}

void PayloadSender::pumpStream(const std::shared_ptr<Stream>& stream) {
  AsyncSocket* socket = m_c.connections.mySocket;
  // Calls posted by an earlier, replaced stream can still arrive; comparing the pointers keeps
  // their bytes out of the current one.
  if (stream != m_stream || socket == nullptr || !m_underway) {
    return;
  }
  // A body goes a piece's length at a time, queued here as the socket takes
  // them, so it needs no round trip through the worker.
  const PeerWriteSpec spec = peerWriteSpec(PeerWrite::StreamPiece);
  // Limits the writes queued on the socket, separately from the credits. When the limit is
  // reached, the next completion calls this again.
  while (!stream->pending.empty() && stream->inFlight.size() < std::size_t(kStreamPiecesInFlight)) {
    Stream::Item& item = stream->pending.front();
    bool last = true;
    if (item.file) {
      // A body two and a half pieces long takes three writes, the last of half a piece. Their
      // flags are false, false, true, so its credit returns with the third.
      const quint64 length = std::min(quint64(kPeerStreamPieceBytes), item.end - item.offset);
      socket->writeFile(*item.file, item.path, item.offset, length, spec.timeoutSeconds, spec.tag);
      item.offset += length;
      last = item.offset >= item.end;
    } else {
      socket->writeData(item.bytes, spec.timeoutSeconds, spec.tag);
    }
    stream->inFlight.push_back(last);
    if (last) {
      stream->pending.pop_front();
    }
  }
  // The end line is queued behind the pieces still in flight. Clearing m_stream makes sure it is
  // sent only once, and the completions that follow need no credits because the worker is done.
  if (stream->written && stream->pending.empty()) {
    m_stream.reset();
    const PeerWriteSpec end = peerWriteSpec(PeerWrite::StreamEndLine);
    socket->writeData(PeerProtocol::streamEndLine(), end.timeoutSeconds, end.tag);
  }
}

void PayloadSender::streamEnded(const std::shared_ptr<Stream>& stream, bool ok,
                                const QString& message) {
  if (stream != m_stream) {
    return;
  }
  // This call is the last thing the worker posts, so the join hardly waits.
  joinStreamThread();
  const bool stopped = stream->stop;
  AsyncSocket* socket = m_c.connections.mySocket;
  // A stopped stream ends silently: whoever stopped it deals with the transfer, so no alert is
  // shown.
  if (stopped || !m_underway) {
    m_stream.reset();
    return;
  }
  if (!ok || socket == nullptr) {
    m_stream.reset();
    // A short stream must not look complete to the receiver: no end line.
    m_underway = false;
    qCWarning(lcEngine).noquote() << "tar stream failed:" << message;
    m_c.services.alerts->showMessage(AlertStyle::Critical,
                                     QStringLiteral("The folder could not be sent."), message);
    m_c.cancelTransfer();
    return;
  }
  // Items may still be pending now. The pump then goes on from one write completion to the next
  // and sends the end line when the queue is empty.
  stream->written = true;
  pumpStream(stream);  // the end line follows the last of it
}

// Only signals and does not wait for the worker, so it can be called at any time, also with
// nothing running. m_stream is kept so that the worker's last call is still recognised and can
// clear it.
void PayloadSender::stopSending() {
  m_underway = false;
  m_awaitingVerdict = false;
  if (!m_stream) {
    return;
  }
  // Holding the mutex means the worker cannot check stop, miss the wake-up and then fall asleep.
  QMutexLocker lock(&m_stream->mutex);
  m_stream->stop = true;
  m_stream->cancel->store(true);
  m_stream->wake.wakeAll();
}

void PayloadSender::joinStreamThread() {
  if (m_streamThread.joinable()) {
    m_streamThread.join();
  }
}

bool PayloadSender::liesInTemporaryFolder(const QString& path) const {
  const QString folder = m_c.platform.tmpDirectory;
  if (folder.isEmpty() || path.isEmpty()) {
    return false;
  }
  // The added slash keeps a sibling out: with "/tmp/a" as the folder, "/tmp/ab/x" is not inside.
  // cleanPath also resolves "..", so "/tmp/a/../b" does not pass; it works on the text alone and
  // does not look at links.
  const QString cleanFolder = QDir::cleanPath(folder) + QLatin1Char('/');
  return QDir::cleanPath(path).startsWith(cleanFolder);
}

void PayloadSender::noteArchiveWeMade(const QString& path) {
  // Paths are cleaned on insert, lookup and removal alike, so different spellings of one path
  // match.
  m_madeArchives.insert(QDir::cleanPath(path));
}

bool PayloadSender::isArchiveWeMade(const QString& path) const {
  return !path.isEmpty() && m_madeArchives.contains(QDir::cleanPath(path));
}

namespace {

// What tells one archive from the next one made under the same path.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  qint64 modifiedNs = 0;
  off_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};

// lstat describes a link itself, not its target. No value means that the path could not be
// examined, usually because nothing is there.
std::optional<FileIdentity> identityOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    return std::nullopt;
  }
  return FileIdentity{st.st_dev, st.st_ino,
                      qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

}  // namespace

void PayloadSender::scheduleRemoval(const QString& path) {
  // Timers that have fired are dropped here, so the list does not grow with every send.
  std::erase_if(m_removalTimers, [](const TimerHandle& timer) { return !timer->isActive(); });
  // A send that follows within the delay may make its archive under the same
  // name; only the archive that was there when the removal was scheduled goes.
  const std::optional<FileIdentity> scheduled = identityOf(path);
  m_removalTimers.push_back(m_c.services.clock->startTimer(
      std::chrono::milliseconds(kArchiveRemovalDelayMs), false, [this, path, scheduled] {
        // The first test is needed because two missing identities compare equal. A new archive
        // under the same path differs in inode, time or size and is left alone.
        if (!scheduled || identityOf(path) != scheduled) {
          return;
        }
        m_madeArchives.remove(QDir::cleanPath(path));
        m_c.removeArchiveAtPath(path);
      }));
}

// A path is removed only if it passes every test: an archive name, inside the temporary folder,
// recorded as made here and still present. A user's own "backup.tar" in their home folder fails
// the second and stays.
void PayloadSender::checkToSeeIfWeNeedToDeleteOldArchive() {
  Settings& settings = *m_c.services.settings;
  const QString lastSent = settings.value(settingkeys::lastSentPath);
  const QString lastArchived = settings.value(settingkeys::lastArchivedDataPath);
  QStringList removals;
  for (const QString& path : {lastSent, lastArchived}) {
    // Both settings often name the same archive; comparing cleaned paths keeps it from being
    // scheduled twice.
    if (hasArchiveName(path) && liesInTemporaryFolder(path) && isArchiveWeMade(path) &&
        QFileInfo::exists(path) && !removals.contains(QDir::cleanPath(path))) {
      removals << QDir::cleanPath(path);
    }
  }
  for (const QString& path : removals) {
    scheduleRemoval(path);
  }
}

void PayloadSender::sendFileReturnReceipt(const QString& host) {
  // Only the part before the first comma is used as the host.
  const QString ownHost = m_c.ownHost.findMyHost().section(QLatin1Char(','), 0, 0);
  sendReceipt(host, PeerProtocol::fileReceiptLine(
                        ownHost, m_c.platform.truncatedUserNameFromBonjour, m_c.transfer.fileName));
}

void PayloadSender::sendReturnReceipt(const QString& host) {
  const QString ownHost = m_c.ownHost.findMyHost().section(QLatin1Char(','), 0, 0);
  sendReceipt(host,
              PeerProtocol::messageReceiptLine(ownHost, m_c.platform.truncatedUserNameFromBonjour));
}

// Stores the line in chatString and opens the connection; it writes nothing itself. A new socket
// is made for each receipt, so a connected one from before is released first.
void PayloadSender::sendReceipt(const QString& host, const QByteArray& line) {
  Connections& connections = m_c.connections;
  if (connections.myChatSocket != nullptr && connections.myChatSocket->isConnected()) {
    PeerConnector::releaseSocket(connections.myChatSocket);
    connections.myChatSocket = nullptr;
  }
  m_c.chat.chatString = QString::fromUtf8(line);
  const float version = destinationProtocolVersionForHost(m_c.peers.tables, host);
  m_c.send.destinationProtocolVersion = version;
  // Peers whose version does not take receipts get none. This comes before the settings are
  // changed, so the last chosen destination stays as it was.
  if (!PeerProtocol::acceptsReceipts(version) || host.isEmpty()) {
    return;
  }
  // The receipt goes to the port the peer listens on, known from its record.
  const quint16 port = m_c.peers.tables.customPortsDict.value(host, kDefaultPeerPort);
  Settings& settings = *m_c.services.settings;
  settings.set(settingkeys::lastChosenDestination, host);
  settings.set(settingkeys::lastChosenPort, port);
  PeerConnector::releaseSocket(connections.myChatSocket);
  AsyncSocket* socket = m_c.makePeerSocket();
  // Stored before connecting, so that callbacks during the attempt can recognise the socket as the
  // chat socket.
  connections.myChatSocket = socket;
  if (!socket->connectToHost(host, port)) {
    // The shared pointer is cleared before the release, so nothing can reach the socket through it
    // afterwards.
    connections.myChatSocket = nullptr;
    PeerConnector::releaseSocket(socket);
  }
}

}  // namespace flicklet
