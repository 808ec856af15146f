#include "engine/transfer/transferfinisher.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "engine/archive/archiveexpander.h"
#include "engine/archive/folderdescriptor.h"
#include "engine/archive/uniquenames.h"
#include "engine/dealwiththedata.h"
#include "engine/messages/peerwindows.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/securecopyservices.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peerprotocol.h"
#include "engine/transfer/incomingfilesetup.h"
#include "platform/alerts.h"
#include "platform/asyncsocket.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/soundplayer.h"
#include "platform/temporarydirectory.h"
#include "platform/usernotifier.h"

namespace flicklet {

namespace {

const QString kTotalTransferCountKey = QStringLiteral("totalTransferCount");
const QString kAudioFeedbackKey = QStringLiteral("audioFeedback");
const QString kAlertMeForIncomingFilesKey = QStringLiteral("alertMeForIncomingFiles");
const QString kUseCustomIncomingPanelKey = QStringLiteral("useCustomIncomingPanel");
const QString kIncomingDestinationKey = QStringLiteral("incomingDestination");
const QString kTempIncomingDestinationKey = QStringLiteral("tempIncomingDestination");
const QString kSetSCPCancelledKey = QStringLiteral("setSCPCancelled");
const QString kLocationToWriteDataKey = QStringLiteral("locationToWriteData");
const QString kChosenSoundKey = QStringLiteral("chosenSound");

const QString kDone = QStringLiteral("  done!");
const QString kCancelled = QStringLiteral("cancelled");
// totalTransferCount values before the call that ask for a review / tell the answer.
constexpr qint64 kReviewCounts[] = {4, 24, 99};
constexpr qint64 kTheAnswerCount = 41;

using std::chrono::milliseconds;

QString downloadsFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  return downloads.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : downloads;
}

QString expandedHome(const QString& path) {
  if (path == QLatin1String("~")) {
    return QDir::homePath();
  }
  if (path.startsWith(QLatin1String("~/"))) {
    return QDir::homePath() + path.mid(1);
  }
  return path;
}

bool hasArchiveWord(const QString& text) {
  return text.contains(QLatin1String(".tar")) || text.contains(QLatin1String(".ditto")) ||
         text.contains(QLatin1String(".izip"));
}

QString withoutExtension(const QString& name) {
  const PathExtensionSplit split = splitPathExtension(name);
  return split.hasExtension ? split.base : name;
}

bool exists(const QString& path) {
  return isPathTaken(path);
}

}  // namespace

struct TransferFinisher::UnpackResult {
  bool expanded = false;
  QStringList placed;
  QString error;
  QString keptArchive;  // where a failed archive was kept
};

TransferFinisher::TransferFinisher(dealWithTheData& controller) : m_controller(controller) {
  connect(controller.services().settings, &Settings::changed, this, [this](const QString& key) {
    if (key == kChosenSoundKey) {
      refreshTransferSounds();
    }
  });
}

TransferFinisher::~TransferFinisher() {
  // Before the context of its notices goes: stops and waits for the worker.
  m_streamUnpack.reset();
}

bool TransferFinisher::beginStreamingUnpack() {
  dropStreamingUnpack();
  const std::shared_ptr<IncomingPlacement>& placement = m_controller.transfer.incomingPlacement;
  if (!placement || !placement->staging) {
    return false;
  }
  m_streamPlacement = placement;
  StreamingUnpacker::Options options = m_streamOptions;
  options.stagingParent = placement->staging;
  options.limits.destinationFolder = expandedHome(m_controller.transfer.saveToLocationFromPrefs);
  auto started = StreamingUnpacker::start(options, this, [this] { emit streamingUnpackDrained(); });
  if (!started) {
    qCWarning(lcEngine).noquote() << "cannot unpack the stream as it arrives:" << started.error();
    return false;
  }
  m_streamUnpack = std::move(*started);
  return true;
}

void TransferFinisher::setStreamingUnpackOptionsForTesting(
    const StreamingUnpacker::Options& options) {
  m_streamOptions = options;
}

void TransferFinisher::dropStreamingUnpack() {
  std::shared_ptr<StreamingUnpacker> unpacker = std::exchange(m_streamUnpack, nullptr);
  std::shared_ptr<IncomingPlacement> placement = std::exchange(m_streamPlacement, nullptr);
  if (!unpacker) {
    return;
  }
  unpacker->abandon();
  QThreadPool::globalInstance()->start([unpacker, placement]() mutable {
    unpacker.reset();  // joins the worker and removes its own staging folder
    // A cancel's removal of the staging folder may have run while the worker
    // still wrote inside it and failed; now that the worker is gone, the
    // emptied folder goes as well (a folder still holding anything stays for
    // that removal).
    if (placement && placement->saveFolder && !placement->stagingName.isEmpty()) {
      ::unlinkat(placement->saveFolder->fd(), QFile::encodeName(placement->stagingName).constData(),
                 AT_REMOVEDIR);
    }
  });
}

bool TransferFinisher::isInPrivateTemporaryFolder(const QString& path) {
  const QString temp = QFileInfo(temporaryDirectory()).canonicalFilePath();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return !temp.isEmpty() && !canonical.isEmpty() && canonical.startsWith(temp + QLatin1Char('/'));
}

void TransferFinisher::closeAfterWriting(AsyncSocket* socket) {
  if (socket == nullptr) {
    return;
  }
  if (!socket->isConnected()) {
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &AsyncSocket::disconnected, socket, &QObject::deleteLater);
  socket->disconnectAfterWriting();
}

void TransferFinisher::setWorkspace(Workspace* workspace) {
  m_workspace = workspace != nullptr ? workspace : &m_defaultWorkspace;
}

TimerHandle& TransferFinisher::newRemovalTimer() {
  std::erase_if(m_removalTimers, [](const TimerHandle& t) { return !t || !t->isActive(); });
  m_removalTimers.emplace_back();
  return m_removalTimers.back();
}

void TransferFinisher::scheduleRemoval(std::shared_ptr<const FolderDescriptor> folder,
                                       const QString& name) {
  if (!folder || name.isEmpty()) {
    return;
  }
  newRemovalTimer() = m_controller.services().clock->startTimer(
      milliseconds(kRemovalDelayMs), false,
      [folder = std::move(folder), name] { folder->removeTree(name); });
}

void TransferFinisher::removeArchiveAtPath(const QString& path) {
  if (path.isEmpty()) {
    return;
  }
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) {
    QDir(path).removeRecursively();
  } else {
    QFile::remove(path);
  }
}

void TransferFinisher::refreshTransferSounds() {
  const QString set = m_controller.services().settings->stringForKey(kChosenSoundKey);
  m_controller.transfer.transferCompleteIncomingSound = set + QStringLiteral("_incoming");
  m_controller.transfer.transferCompleteOutgoingSound = set + QStringLiteral("_outgoing");
}

void TransferFinisher::setServicesFileArray(const QStringList& paths) {
  m_controller.handedIn.servicesFilesArray = paths;
}

void TransferFinisher::resetFinishUpBool() {
  m_controller.transfer.finishingUp = false;
}

void TransferFinisher::beginTransfer() {
  dropStreamingUnpack();  // left from a receive that never ended
  m_resetFinishUpTimer.reset();
  resetFinishUpBool();
}

void TransferFinisher::finishUpWithDelay() {
  if (m_controller.transfer.transferInProgress) {
    finishUp();
  }
}

void TransferFinisher::releaseFileHandleWithDelay(const QFile* handle) {
  std::unique_ptr<QFile>& myHandle = m_controller.transfer.myHandle;
  if (myHandle && (handle == nullptr || myHandle.get() == handle)) {
    myHandle->flush();
    myHandle.reset();
  }
}

void TransferFinisher::disconnectMainSocketWithDelay() {
  AsyncSocket* socket = m_controller.connections.mySocket;
  if (socket != nullptr && socket->isConnected()) {
    socket->disconnectNow();
  }
}

void TransferFinisher::finishUp() {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  Settings& settings = *services.settings;
  const DesktopViews& desktop = services.desktop;
  TransferState& transfer = c.transfer;

  transfer.streamingTransfer = false;
  desktop.status->clearLabel();
  desktop.statusItem->flashSuccessIndicator();

  // Every call counts, also one the guard stops.
  const qint64 count = settings.integerForKey(kTotalTransferCountKey);
  settings.setInteger(kTotalTransferCountKey, count + 1);
  if (std::find(std::begin(kReviewCounts), std::end(kReviewCounts), count) !=
      std::end(kReviewCounts)) {
    qCInfo(lcEngine, "requestAppStoreReview");  // no store to ask on this system
  }
  if (count == kTheAnswerCount) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_controller.services().alerts->showAlert(
              AlertRequest{AlertStyle::Informational,
                           QStringLiteral("The Answer"),
                           QStringLiteral("You have completed exactly 42 transfers. The answer "
                                          "to the ultimate question of life, the universe, and "
                                          "everything... is Flicklet."),
                           {QStringLiteral("Don't Panic")},
                           {}},
              {});
        },
        Qt::QueuedConnection);
  }

  if (transfer.finishingUp) {
    return;
  }
  transfer.finishingUp = true;

  const bool receivedFile = static_cast<bool>(transfer.myHandle);
  // The folder this receive was set up with; otherwise the stored one.
  if (!receivedFile || transfer.saveToLocationFromPrefs.isEmpty()) {
    QString folder = settings.stringForKey(kIncomingDestinationKey);
    if (folder.isEmpty()) {
      folder = settings.stringForKey(kTempIncomingDestinationKey);
    }
    transfer.saveToLocationFromPrefs = folder.isEmpty() ? downloadsFolder() : folder;
  }

  if (settings.boolForKey(kAudioFeedbackKey) && transfer.transferInProgress) {
    services.sounds->playSound(receivedFile ? transfer.transferCompleteIncomingSound
                                            : transfer.transferCompleteOutgoingSound);
  }
  // The sender is told of every received file, whatever the sound setting.
  if (receivedFile && transfer.transferDone && c.connections.receivingSocket != nullptr) {
    c.sendFileReturnReceipt(c.connections.receivingSocket->connectedHost());
  }

  const std::shared_ptr<IncomingPlacement> placement = transfer.incomingPlacement;
  if (receivedFile && transfer.transferInProgress && placement) {
    if (placement->isArchive()) {
      if (!transfer.busyUnTarring) {
        unpackThenFinish(receivedFile);
        return;
      }
    } else {
      placeCompletedFile(*placement);
    }
  }
  finishRest(receivedFile, false);
}

void TransferFinisher::placeCompletedFile(IncomingPlacement& placement) {
  TransferState& transfer = m_controller.transfer;
  const auto placed = IncomingFileSetup::placeCompletedFile(placement);
  if (!placed) {
    // Left under its hidden name, which the next start removes: the user is
    // told where it is.
    qCWarning(lcEngine).noquote() << "cannot give the received file its name:" << placed.error();
    m_controller.services().alerts->showMessage(
        AlertStyle::Warning, QStringLiteral("\"%1\" could not be saved.").arg(transfer.fileName),
        QStringLiteral("It was received as the hidden file %1 (%2), which is removed when Flicklet "
                       "starts next: move it to keep it.")
            .arg(placement.saveFolder->pathOf(placement.partialName), placed.error()));
    return;
  }
  const QString path = placement.finalPath();
  transfer.fileNameAsSavedIncludingDupsExtension = *placed;
  transfer.pathToArchive = path;
  transfer.locationToDelete.clear();
  m_controller.services().settings->setString(kLocationToWriteDataKey, path);
}

void TransferFinisher::unpackThenFinish(bool receivedFile) {
  dealWithTheData& c = m_controller;
  const DesktopViews& desktop = c.services().desktop;
  TransferState& transfer = c.transfer;

  // The archive is complete on disk before anything reads it.
  releaseFileHandleWithDelay(nullptr);
  closeAfterWriting(c.connections.receivingSocket);
  c.connections.receivingSocket = nullptr;

  transfer.busyUnTarring = true;
  desktop.status->setPercentDone(QString());
  desktop.status->setMessage(QStringLiteral("expanding..."));
  desktop.status->setFiles(transfer.fileName);

  const std::shared_ptr<const IncomingPlacement> placement = transfer.incomingPlacement;
  const QString archive = transfer.pathToArchive;
  const quint64 generation = m_transferGeneration;
  // A stream unpacked as it arrived only has its staged items placed.
  std::shared_ptr<StreamingUnpacker> streamed = std::exchange(m_streamUnpack, nullptr);
  if (streamed) {
    streamed->finishInput();
  }
  QtConcurrent::run([placement, streamed] {
    const FolderDescriptor& save = *placement->saveFolder;
    const bool intoSaveFolder = placement->names.kind == ReceivedArchiveKind::Tar;
    // An existing folder of the unpacked item's name moves aside; anything
    // else of that name (a file, a link) stays and a ".ditto" or ".izip"
    // goes to a folder of a name still free, never through a link.
    QString folderName = placement->names.folder;
    const std::optional<struct stat> existing = save.statOf(folderName);
    if (existing && S_ISDIR(existing->st_mode)) {
      if (const auto aside = save.moveToFreeName(folderName, save, folderName); !aside) {
        qCWarning(lcEngine).noquote()
            << "cannot move" << save.pathOf(folderName) << "aside:" << aside.error();
      }
    }
    for (qint64 n = 1; !intoSaveFolder && save.isTaken(folderName) && n <= kMaxUniqueVariants;
         ++n) {
      folderName = uniqueFolderNameVariant(placement->names.folder, n);
    }
    const QString destination = intoSaveFolder ? QString() : folderName;
    UnpackResult result;
    tl::expected<QStringList, QString> expanded;
    if (streamed) {
      const auto staged = streamed->takeResult();
      expanded = staged ? ArchiveExpander::placeStagedItems(*staged->folder, save, destination)
                        : tl::expected<QStringList, QString>(tl::unexpected(staged.error()));
      if (staged) {
        staged->remove();
      }
    } else {
      expanded = ArchiveExpander::expand(*placement->staging, placement->names.saved,
                                         placement->staging, save, destination, {});
    }
    if (expanded) {
      result.expanded = true;
      result.placed = *expanded;
      return result;
    }
    result.error = expanded.error();
    // A failed unpack keeps the archive in the save folder.
    const auto kept =
        placement->staging->moveToFreeName(placement->names.saved, save, placement->names.saved);
    result.keptArchive = kept ? save.pathOf(*kept) : QString();
    return result;
  }).then(this, [this, generation, receivedFile, archive, placement](const UnpackResult& result) {
    dealWithTheData& controller = m_controller;
    // What the unpack shows is the sending peer's window.
    const PeerWindows::Scope cause(controller.peerWindows(),
                                   controller.peerWindows().receivingPeer());
    TransferState& state = controller.transfer;
    const DesktopViews& ui = controller.services().desktop;
    state.busyUnTarring = false;
    // The staging folder (and the archive in it) goes a second later.
    scheduleRemoval(placement->saveFolder, placement->stagingName);
    if (!result.expanded) {
      qCWarning(lcEngine).noquote() << "cannot expand" << archive << ":" << result.error;
      controller.services().alerts->showMessage(
          AlertStyle::Warning, QStringLiteral("\"%1\" could not be expanded.").arg(state.fileName),
          result.keptArchive.isEmpty() ? result.error
                                       : QStringLiteral("The archive was kept as %1 (%2).")
                                             .arg(result.keptArchive, result.error));
      if (!result.keptArchive.isEmpty()) {
        controller.services().settings->setString(kLocationToWriteDataKey, result.keptArchive);
        state.fileNameAsSavedIncludingDupsExtension = QFileInfo(result.keptArchive).fileName();
      }
    }
    if (generation != m_transferGeneration) {
      return;  // cancelled while unpacking
    }
    ui.status->setPercentDone(kDone);
    ui.status->setFiles(QString());
    finishRest(receivedFile, result.expanded);
  });
}

void TransferFinisher::finishRest(bool receivedFile, bool expandedArchive) {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  const DesktopViews& desktop = services.desktop;
  TransferState& transfer = c.transfer;
  Clock& clock = *services.clock;

  dropStreamingUnpack();  // a stream that ended without its archive being placed
  c.setTransferInProgress(false);
  transfer.moreFilesToCome = false;
  transfer.operationCancelled = false;
  transfer.finishedWritingPayloadData = false;
  if (!transfer.isSCPTransfer) {
    desktop.status->setPercentDone(kDone);
  }
  desktop.dropZone->stopVortexAnimationTimer();

  if (receivedFile) {
    desktop.recentTransfers->addToRecentTransfers(transfer.fileNameAsSavedIncludingDupsExtension,
                                                  false);
    announceReceivedFile(expandedArchive);
  }

  transfer.operationCancelled = false;
  desktop.dataWindow->setCancelImageVisible(false);
  desktop.statusItem->stopMenuItemAnimationTimer();
  if (!transfer.setSCPCancelled && transfer.isSCPTransfer) {
    desktop.status->setPercentDone(kDone);
  }
  transfer.setSCPCancelled = false;
  services.settings->setBool(kSetSCPCancelledKey, false);
  desktop.vortexRender->stopVortex();
  desktop.dropZone->fadeOutDropZoneNowWithTimeout();
  desktop.statusItem->resetStatusItem();
  c.setMenubarState(TransferPhase::Idle);
  desktop.dataWindow->resetDataWindowFadeout();

  if (transfer.myHandle) {
    const QFile* handle = transfer.myHandle.get();
    transfer.filehandleReleaseTimer =
        clock.startTimer(milliseconds(kFileHandleReleaseAfterFinishMs), false,
                         [this, handle] { releaseFileHandleWithDelay(handle); });
  }
  closeAfterWriting(c.connections.receivingSocket);  // an end echo may still be queued
  c.connections.receivingSocket = nullptr;
  transfer.resetBonjourStatusTimer =
      clock.startTimer(milliseconds(kResetBonjourStatusMs), false,
                       [&c] { c.getGoing(c.transfer.transferInProgress); });
  transfer.isSCPTransfer = false;
  transfer.preserveResourceForks = false;
  desktop.dataWindow->redrawTransferWindows();
  desktop.dropZone->flashIcon();
  m_resetFinishUpTimer =
      clock.startTimer(milliseconds(kFinishUpGuardMs), false, [this] { resetFinishUpBool(); });
}

void TransferFinisher::announceReceivedFile(bool expandedArchive) {
  const ControllerServices& services = m_controller.services();
  const TransferState& transfer = m_controller.transfer;
  if (!services.settings->boolForKey(kAlertMeForIncomingFilesKey)) {
    return;
  }
  const QString name = withoutExtension(transfer.fileNameAsSavedIncludingDupsExtension);
  const QString sender = transfer.incomingFileSender.trimmed();
  if (services.settings->boolForKey(kUseCustomIncomingPanelKey)) {
    services.desktop.messageWindows->bringApplicationForward();
    services.desktop.incomingFilePanel->showIncomingFileNotificationPanel(name, sender);
    return;
  }
  const QString kindWord = expandedArchive ? QStringLiteral("Files") : QStringLiteral("File");
  const QString title = sender.isEmpty()
                            ? QStringLiteral("Incoming File:")
                            : QStringLiteral("Incoming %1 from %2:").arg(kindWord, sender);
  const QString subtitle = expandedArchive ? name + QStringLiteral(", etc.") : name;
  services.notifier->postUserNotification(title, subtitle,
                                          QStringLiteral("(Click to reveal in the file manager)"),
                                          {{QStringLiteral("reveal"), true}});
}

void TransferFinisher::cancelTransfer() {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  const DesktopViews& desktop = services.desktop;
  TransferState& transfer = c.transfer;
  Clock& clock = *services.clock;
  ++m_transferGeneration;
  dropStreamingUnpack();

  transfer.streamingTransfer = false;
  desktop.status->clearLabel();
  desktop.statusItem->flashCancelIndicator();
  desktop.statusItem->setAlertVisible(false);
  desktop.dataWindow->setCancelImageVisible(false);
  desktop.vortexRender->startRenderWithState(VortexRenderState::Cancelled);
  desktop.dropZone->stopVortexAnimationTimer();
  desktop.vortexRender->stopVortex();
  desktop.statusItem->resetStatusItem();
  c.setMenubarState(TransferPhase::Idle);
  c.setTransferInProgress(false);
  transfer.moreFilesToCome = false;

  services.secureCopy->cancelSCP();
  c.stopSendRoad();
  desktop.statusItem->stopMenuItemAnimationTimer();
  services.secureCopy->stopAuthProgressBarAnimation();

  c.connections.couldNotConnectTimer.reset();

  const bool receiving = static_cast<bool>(transfer.myHandle) && !transfer.transferDone;
  if (AsyncSocket* socket = c.connections.receivingSocket; socket != nullptr) {
    if (socket->isConnected()) {
      const PeerWriteSpec cancel = peerWriteSpec(PeerWrite::CancelLine);
      socket->writeData(PeerProtocol::cancelLine(), cancel.timeoutSeconds, cancel.tag);
    }
    closeAfterWriting(socket);
    c.connections.receivingSocket = nullptr;
  }

  c.checkToSeeIfWeNeedToDeleteOldArchive();

  if (AsyncSocket* socket = c.connections.mySocket; socket != nullptr && socket->isConnected()) {
    // The sent archive itself is removed by the send road's check above.
    transfer.mainSocketDisconnectTimer = clock.startTimer(
        milliseconds(kMainSocketDisconnectMs), false, [this] { disconnectMainSocketWithDelay(); });
  }

  c.ui.hideInfoWindowTimer = clock.startTimer(milliseconds(kHideInfoWindowMs), false, [&desktop] {
    desktop.dataWindow->hideInfoWindowWithDelay();
  });
  desktop.dropZone->fadeOutDropZoneNowWithTimeout();
  desktop.dropZone->animateMouseOutVortex();
  desktop.dropZone->cancelCloseTimer();

  transfer.operationCancelled = false;
  c.setTransferInProgress(false);
  transfer.isSCPTransfer = false;
  transfer.preserveResourceForks = false;
  c.getGoing(transfer.transferInProgress);

  if (transfer.myHandle) {
    const QFile* handle = transfer.myHandle.get();
    transfer.filehandleReleaseTimer =
        clock.startTimer(milliseconds(kFileHandleReleaseAfterCancelMs), false,
                         [this, handle] { releaseFileHandleWithDelay(handle); });
    // The partial file, or the staging folder holding the partial archive.
    if (const auto& placement = transfer.incomingPlacement; receiving && placement) {
      scheduleRemoval(placement->saveFolder, placement->unfinishedName());
    }
  }

  desktop.dataWindow->setPercentDoneHidden(true);
  desktop.status->setPercentDone(QString());
  desktop.status->setFiles(QString());
  desktop.status->setMessage(kCancelled);
  desktop.dataWindow->redrawTransferWindows();
}

void TransferFinisher::abandonIncomingTransferForQuit() {
  TransferState& transfer = m_controller.transfer;
  if (!transfer.myHandle || transfer.transferDone) {
    return;
  }
  // Quitting: the worker is stopped and its staging folder removed now.
  if (m_streamUnpack) {
    m_streamUnpack->abandon();
    m_streamUnpack.reset();
  }
  transfer.myHandle.reset();
  if (const auto& placement = transfer.incomingPlacement; placement) {
    placement->saveFolder->removeTree(placement->unfinishedName());
  }
  if (AsyncSocket* socket = m_controller.connections.receivingSocket; socket != nullptr) {
    socket->disconnectNow();
    m_controller.connections.receivingSocket = nullptr;
  }
}

void TransferFinisher::findFileInFinder() {
  const QString path = m_controller.services().settings->stringForKey(kLocationToWriteDataKey);
  if (path.isEmpty()) {
    return;
  }
  m_controller.services().desktop.incomingFilePanel->orderOutIncomingFileNotificationPanel();
  reveal(path);
}

void TransferFinisher::findFileInFinder(const QString& menuItemTitle) {
  const TransferState& transfer = m_controller.transfer;
  QString title = menuItemTitle;
  if (title.startsWith(QStringLiteral("↑ ")) || title.startsWith(QStringLiteral("↓ "))) {
    title = title.mid(2);
  }
  if (hasArchiveWord(title)) {
    title = withoutExtension(title);
  }
  // The title is a name a peer chose: one component, never a path.
  const std::optional<QString> name = IncomingFileSetup::reducedReceivedName(title);
  if (!name) {
    return;
  }
  const QString last = m_controller.services().settings->stringForKey(kLocationToWriteDataKey);
  const QString folder =
      expandedHome(transfer.saveToLocationFromPrefs.isEmpty() ? downloadsFolder()
                                                              : transfer.saveToLocationFromPrefs);
  QString candidate = folder + QLatin1Char('/') + *name;
  if (!last.isEmpty() && !isInPrivateTemporaryFolder(last)) {
    const QString beside = QFileInfo(last).absolutePath() + QLatin1Char('/') + *name;
    if (exists(beside)) {
      candidate = beside;
    }
  }
  if (!exists(candidate)) {
    const QString desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktopFolder.isEmpty() && exists(desktopFolder + QLatin1Char('/') + *name)) {
      candidate = desktopFolder + QLatin1Char('/') + *name;
    }
  }
  reveal(candidate);
}

void TransferFinisher::reveal(QString path) {
  const TransferState& transfer = m_controller.transfer;
  if (hasArchiveWord(path)) {
    // The unpacked item, unless the archive itself was kept.
    const QString unpacked = expandedHome(transfer.saveToLocationFromPrefs) + QLatin1Char('/') +
                             withoutExtension(QFileInfo(path).fileName());
    if (!exists(path) || isInPrivateTemporaryFolder(path)) {
      path = unpacked;
    }
  }
  path = QFileInfo(expandedHome(path)).absoluteFilePath();
  qCInfo(lcEngine).noquote() << "findFileInFinder: revealing" << path;
  qCInfo(lcEngine, "findFileInFinder: fileExists=%d", exists(path) ? 1 : 0);
  m_workspace->revealItem(path);
}

}  // namespace flicklet
