#include "engine/transfer/payloadsender.h"

#include <sys/stat.h>

#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QWaitCondition>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "engine/archive/archivers.h"
#include "engine/archive/tarit.h"
#include "engine/dealwiththedata.h"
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
namespace {

const QString kLastSentPathKey = QStringLiteral("lastSentPath");
const QString kLastArchivedDataPathKey = QStringLiteral("lastArchivedDataPath");
const QString kLastChosenDestinationKey = QStringLiteral("lastChosenDestination");
const QString kLastChosenPortKey = QStringLiteral("lastChosenPort");

}  // namespace

// The state a tar stream's worker shares with the main thread.
struct PayloadSender::Stream {
  QMutex mutex;
  QWaitCondition wake;
  int credits = kStreamPiecesInFlight;
  bool stop = false;
  std::atomic<pid_t> pid{-1};
  CancelToken cancel = makeCancelToken();
};

PayloadSender::PayloadSender(dealWithTheData& controller) : m_c(controller) {}

PayloadSender::~PayloadSender() {
  stopSending();
  joinStreamThread();
}

QString PayloadSender::collapseDoubleSlashes(const QString& path) {
  QString result = path;
  while (result.contains(QLatin1String("//"))) {
    result.replace(QLatin1String("//"), QLatin1String("/"));
  }
  return result;
}

bool PayloadSender::hasArchiveName(const QString& path) {
  for (const char* word : {".tar", ".ditto", ".izip", ".zip"}) {
    if (containsString(path, QLatin1String(word))) {
      return true;
    }
  }
  return false;
}

void PayloadSender::connectToHost(const QString& path) {
  const DesktopViews& desktop = m_c.services().desktop;
  TransferState& transfer = m_c.transfer;
  const QString itemPath = collapseDoubleSlashes(path);
  stopSending();  // an earlier stream, if any, ends here
  desktop.dataWindow->showDataWindow();
  desktop.dataWindow->unhideStuff();
  desktop.status->setFiles(QString());
  desktop.status->setPercentDone(QString());
  desktop.status->setMessage(QStringLiteral("connecting..."));
  m_c.services().settings->setString(kLastSentPathKey, itemPath);
  transfer.theIncomingPath = itemPath;

  if (!transfer.streamingTransfer) {
    const QFileInfo info(itemPath);
    m_payloadSize = info.isFile() ? quint64(info.size()) : 0;
    transfer.dataObjectAlreadyReleased = false;
    if (m_payloadSize == 0) {
      qCInfo(lcEngine, "data fork length = %lu, nothing to send", 0UL);
      desktop.messageWindows->bringApplicationForward();
      desktop.classicWindows->closeClassicWindows();
      m_c.services().alerts->showMessage(
          AlertStyle::Critical,
          QStringLiteral("The file you are sending has no data \"fork\" i.e., a text clipping or "
                         "similar file."),
          QStringLiteral("Please .zip it and try to resend it."));
      desktop.status->setMessage(QStringLiteral("cancelling..."));
      m_c.cancelTransfer();
      return;
    }
  } else {
    m_payloadSize = 0;
  }
  transfer.incomingDataName = Archivers::lastPathComponent(itemPath);
  m_c.connectToChosenDestination();
}

void PayloadSender::sendMetaData() {
  TransferState& transfer = m_c.transfer;
  AsyncSocket* socket = m_c.connections.mySocket;
  m_c.services().desktop.status->setMessage(QStringLiteral("probing..."));
  if (socket == nullptr || transfer.incomingDataName.isEmpty() ||
      transfer.theIncomingPath.isEmpty()) {
    return;
  }
  const PeerItemKind kind =
      transfer.streamingTransfer ? PeerItemKind::StreamedFolder : PeerItemKind::File;
  const QString name =
      PeerProtocol::metaDataNameField(transfer.theIncomingPath, m_c.platform.tmpDirectory, kind);
  const quint64 size = transfer.streamingTransfer ? 0 : m_payloadSize;
  const QByteArray line =
      PeerProtocol::metaDataLine(name, size, m_c.platform.truncatedUserNameFromBonjour);
  qCInfo(lcEngine).noquote() << QStringLiteral(
                                    "size of metadata to be sent is %1, it looks like this: %2")
                                    .arg(line.size())
                                    .arg(QString::fromUtf8(line));
  const PeerWriteSpec spec = peerWriteSpec(PeerWrite::MetaDataLine);
  m_underway = true;
  m_awaitingVerdict = false;
  transfer.finishedWritingPayloadData = false;
  socket->writeData(line, spec.timeoutSeconds, spec.tag);
}

void PayloadSender::sendData() {
  const DesktopViews& desktop = m_c.services().desktop;
  TransferState& transfer = m_c.transfer;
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
  socket->writeFile(transfer.theIncomingPath, 0, m_payloadSize, spec.timeoutSeconds, spec.tag);
  desktop.status->setMessage(transfer.messageBoxPlaceholder);
  desktop.status->setFiles(transfer.myFilesFieldPlaceholder);
  m_c.setMenubarState(TransferPhase::Sending);
}

void PayloadSender::onSocketWriteProgress(AsyncSocket* socket, long tag, quint64 done,
                                          quint64 total) {
  if (socket == m_c.connections.mySocket && tag == PeerTag::FilePayload && total > 0) {
    m_c.services().desktop.status->setProgress(double(done) / double(total));
  }
}

void PayloadSender::onSocketDidWriteDataWithTag(AsyncSocket* socket, long tag) {
  TransferState& transfer = m_c.transfer;
  const DesktopViews& desktop = m_c.services().desktop;
  if (socket == m_c.connections.myChatSocket && tag == PeerTag::ChatLine) {
    // A receipt written while a file goes either way must not end that transfer.
    if (m_underway || (transfer.myHandle && transfer.transferInProgress)) {
      return;
    }
    desktop.dataWindow->unhideStuff();
    desktop.status->setFiles(QStringLiteral("done!"));
    m_c.finishUp();
    desktop.classicWindows->closeClassicWindows();
    desktop.dataWindow->resetDataWindowFadeout();
    desktop.dataWindow->fadeOutSlowly();
    return;
  }
  if (socket != m_c.connections.mySocket || !m_underway) {
    return;
  }
  switch (tag) {
    case PeerTag::MetaData:
      if (transfer.streamingTransfer) {
        desktop.vortexRender->startVortex(false);
        m_c.setTransferInProgress(true);
        desktop.statusItem->setCancelMenuItemEnabled(true);
        m_c.getGoing(true);
        desktop.status->setMessage(transfer.messageBoxPlaceholder);
        desktop.status->setFiles(transfer.myFilesFieldPlaceholder);
        m_c.setMenubarState(TransferPhase::Sending);
        streamTarToSocket({transfer.theIncomingPath});
      } else {
        sendData();
      }
      break;
    case PeerTag::FilePayload:
      // Handed to the kernel is not received: a receiver may still refuse a
      // small file it already holds. The verdict comes with its close.
      transfer.finishedWritingPayloadData = true;
      transfer.dataObjectAlreadyReleased = true;
      m_awaitingVerdict = true;
      m_verdictForStream = false;
      checkToSeeIfWeNeedToDeleteOldArchive();
      break;
    case PeerTag::StreamPiece:
      if (m_stream) {
        QMutexLocker lock(&m_stream->mutex);
        ++m_stream->credits;
        m_stream->wake.wakeAll();
      }
      break;
    case PeerTag::StreamEnd:
      transfer.finishedWritingPayloadData = true;
      m_awaitingVerdict = true;
      m_verdictForStream = true;
      break;
    default:
      break;
  }
}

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
  TransferState& transfer = m_c.transfer;
  m_underway = false;
  m_awaitingVerdict = false;
  if (m_verdictForStream) {
    m_c.finishUp();
    return;
  }
  m_c.services().notifier->postUserNotification(QStringLiteral("File sent successfully."), {}, {},
                                                {});
  if (transfer.transferInProgress) {
    m_c.services().desktop.recentTransfers->addToRecentTransfers(
        Archivers::lastPathComponent(transfer.theIncomingPath), true);
    m_c.finishUp();
  }
}

void PayloadSender::streamTarToSocket(const QStringList& paths) {
  stopSending();
  joinStreamThread();
  m_underway = true;
  auto stream = std::make_shared<Stream>();
  m_stream = stream;
  const QStringList args = tarIt::streamArgumentsFor(paths.value(0));
  m_streamThread = std::thread([this, stream, args] {
    auto tool = Archivers::spawn(QString::fromLatin1(Archivers::kTarTool), args, true);
    if (!tool) {
      const QString message = tool.error().message;
      QMetaObject::invokeMethod(
          this, [this, stream, message] { streamEnded(stream, false, message); },
          Qt::QueuedConnection);
      return;
    }
    stream->pid = tool->pid;
    for (;;) {
      {
        QMutexLocker lock(&stream->mutex);
        while (stream->credits == 0 && !stream->stop) {
          stream->wake.wait(&stream->mutex);
        }
        if (stream->stop) {
          break;
        }
        --stream->credits;
      }
      QByteArray piece(kPeerStreamPieceBytes, Qt::Uninitialized);
      qsizetype filled = 0;
      while (filled < piece.size()) {
        const ssize_t got =
            ::read(tool->stdoutFd, piece.data() + filled, std::size_t(piece.size() - filled));
        if (got < 0 && errno == EINTR) {
          continue;
        }
        if (got <= 0) {
          break;
        }
        filled += got;
      }
      if (filled == 0) {
        break;
      }
      piece.truncate(filled);
      QMetaObject::invokeMethod(
          this, [this, stream, piece] { writeStreamPiece(stream, piece); }, Qt::QueuedConnection);
      if (filled < kPeerStreamPieceBytes) {
        break;
      }
    }
    if (stream->stop) {
      stream->cancel->store(true);
    }
    ::close(tool->stdoutFd);
    const auto waited = Archivers::wait(*tool, stream->cancel);
    stream->pid = -1;
    const bool ok = bool(waited);
    const QString message = ok ? QString() : waited.error().message;
    QMetaObject::invokeMethod(
        this, [this, stream, ok, message] { streamEnded(stream, ok, message); },
        Qt::QueuedConnection);
  });
}

void PayloadSender::writeStreamPiece(const std::shared_ptr<Stream>& stream,
                                     const QByteArray& piece) {
  AsyncSocket* socket = m_c.connections.mySocket;
  if (stream != m_stream || socket == nullptr || !m_underway) {
    return;
  }
  const PeerWriteSpec spec = peerWriteSpec(PeerWrite::StreamPiece);
  socket->writeData(piece, spec.timeoutSeconds, spec.tag);
}

void PayloadSender::streamEnded(const std::shared_ptr<Stream>& stream, bool ok,
                                const QString& message) {
  if (stream != m_stream) {
    return;
  }
  joinStreamThread();
  const bool stopped = stream->stop;
  m_stream.reset();
  AsyncSocket* socket = m_c.connections.mySocket;
  if (stopped || !m_underway) {
    return;
  }
  if (!ok || socket == nullptr) {
    // A short stream must not look complete to the receiver: no end line.
    m_underway = false;
    qCWarning(lcEngine).noquote() << "tar stream failed:" << message;
    m_c.services().alerts->showMessage(AlertStyle::Critical,
                                       QStringLiteral("The folder could not be sent."), message);
    m_c.cancelTransfer();
    return;
  }
  const PeerWriteSpec spec = peerWriteSpec(PeerWrite::StreamEndLine);
  socket->writeData(PeerProtocol::streamEndLine(), spec.timeoutSeconds, spec.tag);
}

void PayloadSender::stopSending() {
  m_underway = false;
  m_awaitingVerdict = false;
  if (!m_stream) {
    return;
  }
  QMutexLocker lock(&m_stream->mutex);
  m_stream->stop = true;
  m_stream->cancel->store(true);
  const pid_t pid = m_stream->pid;
  if (pid > 0) {
    ::kill(pid, SIGTERM);
  }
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
  const QString cleanFolder = QDir::cleanPath(folder) + QLatin1Char('/');
  return QDir::cleanPath(path).startsWith(cleanFolder);
}

void PayloadSender::noteArchiveWeMade(const QString& path) {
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
  std::erase_if(m_removalTimers, [](const TimerHandle& timer) { return !timer->isActive(); });
  // A send that follows within the delay may make its archive under the same
  // name; only the archive that was there when the removal was scheduled goes.
  const std::optional<FileIdentity> scheduled = identityOf(path);
  m_removalTimers.push_back(m_c.services().clock->startTimer(
      std::chrono::milliseconds(kArchiveRemovalDelayMs), false, [this, path, scheduled] {
        if (!scheduled || identityOf(path) != scheduled) {
          return;
        }
        m_madeArchives.remove(QDir::cleanPath(path));
        m_c.removeArchiveAtPath(path);
      }));
}

void PayloadSender::checkToSeeIfWeNeedToDeleteOldArchive() {
  Settings& settings = *m_c.services().settings;
  const QString lastSent = settings.stringForKey(kLastSentPathKey);
  const QString lastArchived = settings.stringForKey(kLastArchivedDataPathKey);
  QStringList removals;
  for (const QString& path : {lastSent, lastArchived}) {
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
  const QString ownHost = m_c.findMyHost().section(QLatin1Char(','), 0, 0);
  sendReceipt(host, PeerProtocol::fileReceiptLine(
                        ownHost, m_c.platform.truncatedUserNameFromBonjour, m_c.transfer.fileName));
}

void PayloadSender::sendReturnReceipt(const QString& host) {
  const QString ownHost = m_c.findMyHost().section(QLatin1Char(','), 0, 0);
  sendReceipt(host,
              PeerProtocol::messageReceiptLine(ownHost, m_c.platform.truncatedUserNameFromBonjour));
}

void PayloadSender::sendReceipt(const QString& host, const QByteArray& line) {
  Connections& connections = m_c.connections;
  if (connections.myChatSocket != nullptr && connections.myChatSocket->isConnected()) {
    PeerConnector::releaseSocket(connections.myChatSocket);
    connections.myChatSocket = nullptr;
  }
  m_c.chat.chatString = QString::fromUtf8(line);
  const float version = destinationProtocolVersionForHost(m_c.peers.tables, host);
  m_c.transfer.destinationProtocolVersion = version;
  if (!PeerProtocol::acceptsReceipts(version) || host.isEmpty()) {
    return;
  }
  // The receipt goes to the port the peer listens on, known from its record.
  const quint16 port = m_c.peers.tables.customPortsDict.value(host, kDefaultPeerPort);
  Settings& settings = *m_c.services().settings;
  settings.setString(kLastChosenDestinationKey, host);
  settings.setInteger(kLastChosenPortKey, port);
  PeerConnector::releaseSocket(connections.myChatSocket);
  AsyncSocket* socket = m_c.makePeerSocket();
  connections.myChatSocket = socket;
  if (!socket->connectToHost(host, port)) {
    connections.myChatSocket = nullptr;
    PeerConnector::releaseSocket(socket);
  }
}

}  // namespace flicklet
