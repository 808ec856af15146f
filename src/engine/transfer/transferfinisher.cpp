/*
 * Brings a transfer to its end, after success, a cancel or a quit, and returns the shared state
 * and the desktop views to idle. A successful end runs through finishUp, which gives a plain file
 * its final name at once but sends an archive to a pool thread; both ways meet in finishRest. A
 * cancel takes its own road and raises m_transferGeneration, so an unpack still running finds out
 * that its transfer is gone. Whether receive.myHandle is set tells a receive from a send, so it is
 * read before anything releases it. The state belongs to the context and is shared with the rest
 * of the engine, and delayed steps run on the services' clock.
 */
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
#include <optional>

#include "engine/archive/archiveexpander.h"
#include "engine/archive/folderdescriptor.h"
#include "engine/archive/uniquenames.h"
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

const QString kDone = QStringLiteral("  done!");
const QString kCancelled = QStringLiteral("cancelled");
// totalTransferCount values before the call that ask for a review / tell the answer.
constexpr qint64 kReviewCounts[] = {4, 24, 99};
constexpr qint64 kTheAnswerCount = 41;

using std::chrono::milliseconds;

// Falls back to "Downloads" in the home folder when the platform names no download location, so
// the result is never empty.
QString downloadsFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  return downloads.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : downloads;
}

// Matches anywhere in the text, not only at its end, so "photos.tar.gz" counts as well as
// "photos.tar".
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

// Filled on the pool thread and read back on this object's thread. keptArchive stays empty when
// the archive could not be moved or was not worth keeping; the alert then shows the error alone.
struct TransferFinisher::UnpackResult {
  bool expanded = false;
  QStringList placed;
  QString error;
  QString keptArchive;  // where a failed archive was kept
};

// The sound names follow the setting while the program runs; the constructor itself does not set
// them.
TransferFinisher::TransferFinisher(Context context) : m_c(std::move(context)) {
  connect(m_c.services.settings, &Settings::changed, this, [this](const QString& key) {
    if (key == settingkeys::chosenSound) {
      refreshTransferSounds();
    }
  });
}

TransferFinisher::~TransferFinisher() {
  // Before the context of its notices goes: stops and waits for the worker.
  m_streamUnpack.reset();
}

// Returns false when the receive has no staging folder or the unpacker cannot start.
// m_streamUnpack is then empty, and unpackThenFinish expands the stored archive instead of placing
// items already unpacked.
bool TransferFinisher::beginStreamingUnpack() {
  dropStreamingUnpack();
  const std::shared_ptr<IncomingPlacement>& placement = m_c.receive.incomingPlacement;
  if (!placement || !placement->staging) {
    return false;
  }
  m_streamPlacement = placement;
  // Works on a copy, so this transfer's staging parent and destination folder do not stay behind
  // in m_streamOptions.
  StreamingUnpacker::Options options = m_streamOptions;
  options.stagingParent = placement->staging;
  options.limits.destinationFolder =
      IncomingFileSetup::expandedHome(m_c.receive.saveToLocationFromPrefs);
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

// Empties both members first, so a repeated call does nothing. The unpacker is told to stop here,
// but joining its worker can take time and is left to a pool thread, which keeps the caller from
// blocking.
void TransferFinisher::dropStreamingUnpack() {
  std::shared_ptr<StreamingUnpacker> unpacker = std::exchange(m_streamUnpack, nullptr);
  std::shared_ptr<IncomingPlacement> placement = std::exchange(m_streamPlacement, nullptr);
  if (!unpacker) {
    return;
  }
  unpacker->abandon();
  // The job owns both objects through shared pointers, so they outlive this call and even the
  // finisher. The unpacker must be gone before the unlinkat, which with AT_REMOVEDIR removes only
  // an empty folder.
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

// Compares canonical paths, so links are resolved on both sides. A path that does not exist has no
// canonical form and gives false. The added slash keeps "/tmp/ab/x" from counting as inside
// "/tmp/a", and the folder itself does not count either.
bool TransferFinisher::isInPrivateTemporaryFolder(const QString& path) {
  const QString temp = QFileInfo(temporaryDirectory()).canonicalFilePath();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return !temp.isEmpty() && !canonical.isEmpty() && canonical.startsWith(temp + QLatin1Char('/'));
}

// Takes over the socket's deletion, so callers clear their own pointer afterwards. An unconnected
// socket is deleted directly because no disconnected signal would come to do it; otherwise the
// signal is connected before the close is asked for, so it cannot be missed.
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

// Null brings back the default workspace, so m_workspace can be used without a check once this has
// run.
void TransferFinisher::setWorkspace(Workspace* workspace) {
  m_workspace = workspace != nullptr ? workspace : &m_defaultWorkspace;
}

// Gives each removal its own timer, so a second one does not replace the first. Finished and empty
// handles are dropped first, which keeps the list short. The returned slot is to be filled at
// once: the next call would erase it while empty.
TimerHandle& TransferFinisher::newRemovalTimer() {
  std::erase_if(m_removalTimers, [](const TimerHandle& t) { return !t || !t->isActive(); });
  m_removalTimers.emplace_back();
  return m_removalTimers.back();
}

// The timer's callback holds the folder by shared pointer, so its descriptor stays usable until
// the removal runs, even if the receive has long let go of its placement. A null folder or an
// empty name schedules nothing.
void TransferFinisher::scheduleRemoval(std::shared_ptr<const FolderDescriptor> folder,
                                       const QString& name) {
  if (!folder || name.isEmpty()) {
    return;
  }
  newRemovalTimer() = m_c.services.clock->startTimer(
      milliseconds(kRemovalDelayMs), false,
      [folder = std::move(folder), name] { folder->removeTree(name); });
}

void TransferFinisher::removeArchiveAtPath(const QString& path) {
  if (path.isEmpty()) {
    return;
  }
  // isDir follows links, so a link to a folder is told apart here: only the link is removed, not
  // the contents of the folder it points to.
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) {
    QDir(path).removeRecursively();
  } else {
    QFile::remove(path);
  }
}

// Both names derive from one setting: a value of "bell" gives "bell_incoming" and "bell_outgoing".
void TransferFinisher::refreshTransferSounds() {
  const QString set = m_c.services.settings->value(settingkeys::chosenSound);
  m_c.receive.transferCompleteIncomingSound = set + QStringLiteral("_incoming");
  m_c.send.transferCompleteOutgoingSound = set + QStringLiteral("_outgoing");
}

void TransferFinisher::setServicesFileArray(const QStringList& paths) {
  m_c.handedIn.servicesFilesArray = paths;
}

void TransferFinisher::resetFinishUpBool() {
  m_c.transfer.finishingUp = false;
}

// Makes the finish of the new transfer possible even when it starts within the guard time of the
// last one. The old timer has to go too, or it could fire during the new finish and lift that
// guard early.
void TransferFinisher::beginTransfer() {
  dropStreamingUnpack();  // left from a receive that never ended
  m_resetFinishUpTimer.reset();
  resetFinishUpBool();
}

// Acts only on a change, so cancelTransfer can call it twice with the signal sent at most once.
void TransferFinisher::setTransferInProgress(bool inProgress) {
  if (m_c.transfer.transferInProgress == inProgress) {
    return;
  }
  m_c.transfer.transferInProgress = inProgress;
  // "Cancel Current Transfer" is live exactly while a transfer runs.
  m_c.services.desktop.statusItem->setCancelMenuItemEnabled(inProgress);
  emit transferInProgressChanged(inProgress);
}

void TransferFinisher::setMenubarState(TransferPhase state) {
  m_c.services.desktop.status->setPhase(state);
}

// Meant to run after a wait: a transfer that ended or was cancelled in the meantime is not
// finished again.
void TransferFinisher::finishUpWithDelay() {
  if (m_c.transfer.transferInProgress) {
    finishUp();
  }
}

// A given handle serves only as an identity and is not dereferenced: a timer set for one file must
// not close the file of a receive that began since. Null releases whatever file is open. The
// second handle, entryHandle, goes with it.
void TransferFinisher::releaseFileHandleWithDelay(const QFile* handle) {
  std::unique_ptr<QFile>& myHandle = m_c.receive.myHandle;
  if (myHandle && (handle == nullptr || myHandle.get() == handle)) {
    myHandle->flush();
    myHandle.reset();
    m_c.receive.entryHandle.reset();
  }
}

// Looks the socket up when the timer fires, since it may have been cleared or disconnected since
// the timer was set.
void TransferFinisher::disconnectMainSocketWithDelay() {
  AsyncSocket* socket = m_c.connections.mySocket;
  if (socket != nullptr && socket->isConnected()) {
    socket->disconnectNow();
  }
}

// Counts the call, then passes the guard, settles the save folder, plays the sound and sends the
// receipt before the file is placed. That order matters because the later steps clear
// transferInProgress and the receiving socket, which the earlier ones read. For an archive it
// returns while the unpack is still running.
void TransferFinisher::finishUp(IncomingConnection incoming) {
  // What the end of a receive shows is the sending peer's window.
  std::optional<PeerWindows::Scope> cause;
  // Held until this method returns, so the views changed in finishRest fall under the same scope.
  // A send sets none.
  if (m_c.receive.myHandle) {
    cause.emplace(m_c.peerWindows, m_c.peerWindows.receivingPeer());
  }
  Context& c = m_c;
  const ControllerServices& services = c.services;
  Settings& settings = *services.settings;
  const DesktopViews& desktop = services.desktop;
  TransferShared& transfer = c.transfer;
  SendState& send = c.send;
  ReceiveState& receive = c.receive;

  send.streamingTransfer = false;
  desktop.status->clearLabel();
  desktop.statusItem->flashSuccessIndicator();

  // Every call counts, also one the guard stops.
  const qint64 count = settings.value(settingkeys::totalTransferCount);
  settings.set(settingkeys::totalTransferCount, count + 1);
  // The count compared is the one before this call: a stored 4 matches on the fifth finish.
  if (std::find(std::begin(kReviewCounts), std::end(kReviewCounts), count) !=
      std::end(kReviewCounts)) {
    qCInfo(lcEngine, "requestAppStoreReview");  // no store to ask on this system
  }
  // A stored 41 has just become 42, the number the message names.
  if (count == kTheAnswerCount) {
    // Queued, so the alert opens from the event loop after this finish has run, and not at all if
    // the finisher is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_c.services.alerts->showAlert(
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

  // Stops a second end of the same transfer from playing the sound, sending the receipt or placing
  // the file again. The flag stays set through an unpack and is lifted by the timer finishRest
  // starts, or by beginTransfer.
  if (transfer.finishingUp) {
    return;
  }
  transfer.finishingUp = true;

  // Kept as a value because unpackThenFinish releases myHandle, and finishRest still has to know
  // afterwards that this was a receive.
  const bool receivedFile = static_cast<bool>(receive.myHandle);
  // The folder this receive was set up with; otherwise the stored one.
  if (!receivedFile || receive.saveToLocationFromPrefs.isEmpty()) {
    // The stored choice comes first, then the temporary one, then the downloads folder, so
    // saveToLocationFromPrefs is not empty from here on.
    QString folder = settings.value(settingkeys::incomingDestination);
    if (folder.isEmpty()) {
      folder = settings.value(settingkeys::tempIncomingDestination);
    }
    receive.saveToLocationFromPrefs = folder.isEmpty() ? downloadsFolder() : folder;
  }

  if (settings.value(settingkeys::audioFeedback) && transfer.transferInProgress) {
    services.sounds->playSound(receivedFile ? receive.transferCompleteIncomingSound
                                            : send.transferCompleteOutgoingSound);
  }
  // The sender is told of every received file, whatever the sound setting.
  if (receivedFile && transfer.transferDone && c.connections.receivingSocket != nullptr) {
    // Has to come before the unpack, which closes the receiving socket and clears the pointer the
    // host is read from.
    c.sendFileReturnReceipt(c.connections.receivingSocket->connectedHost());
  }

  const std::shared_ptr<IncomingPlacement> placement = receive.incomingPlacement;
  if (receivedFile && transfer.transferInProgress && placement) {
    // While another unpack is running, an archive is not unpacked here and control falls through
    // to finishRest.
    if (placement->isArchive()) {
      if (!receive.busyUnTarring) {
        unpackThenFinish(receivedFile);
        return;
      }
    } else {
      placeCompletedFile(*placement);
    }
  }
  finishRest(receivedFile, false, incoming);
}

// Renames the finished file from its hidden partial name to its final one. On failure it returns
// before the saved name and locationToWriteData are changed, so those keep their earlier values;
// finishRest runs in both cases.
void TransferFinisher::placeCompletedFile(IncomingPlacement& placement) {
  TransferShared& transfer = m_c.transfer;
  ReceiveState& receive = m_c.receive;
  const auto placed = IncomingFileSetup::placeCompletedFile(placement);
  if (!placed) {
    // Left under its hidden name, which the next start removes: the user is
    // told where it is.
    qCWarning(lcEngine).noquote() << "cannot give the received file its name:" << placed.error();
    m_c.services.alerts->showMessage(
        AlertStyle::Warning, QStringLiteral("\"%1\" could not be saved.").arg(transfer.fileName),
        QStringLiteral("It was received as the hidden file %1 (%2), which is removed when Flicklet "
                       "starts next: move it to keep it.")
            .arg(placement.saveFolder->pathOf(placement.partialName), placed.error()));
    return;
  }
  // The final path and name are recorded for the steps that follow: the announcement and the
  // recent list use the name, and findFileInFinder starts from the stored location.
  const QString path = placement.finalPath();
  receive.fileNameAsSavedIncludingDupsExtension = *placed;
  receive.pathToArchive = path;
  receive.locationToDelete.clear();
  m_c.services.settings->set(settingkeys::locationToWriteData, path);
}

// Splits the work in three: the handle and socket are closed here, the file work runs on a pool
// thread, and the outcome is handled back on this object's thread. The views stay at
// "expanding..." until then.
void TransferFinisher::unpackThenFinish(bool receivedFile) {
  Context& c = m_c;
  const DesktopViews& desktop = c.services.desktop;
  TransferShared& transfer = c.transfer;
  ReceiveState& receive = c.receive;

  // The archive is complete on disk before anything reads it.
  releaseFileHandleWithDelay(nullptr);
  closeAfterWriting(c.connections.receivingSocket);
  c.connections.receivingSocket = nullptr;

  // Keeps finishUp from starting a second unpack until the continuation below clears it.
  receive.busyUnTarring = true;
  desktop.status->setPercentDone(QString());
  desktop.status->setMessage(QStringLiteral("expanding..."));
  desktop.status->setFiles(transfer.fileName);

  const std::shared_ptr<const IncomingPlacement> placement = receive.incomingPlacement;
  const QString archive = receive.pathToArchive;
  // Remembered to be compared after the unpack: cancelTransfer raises the member, so a difference
  // means this transfer was cancelled.
  const quint64 generation = m_transferGeneration;
  // A stream unpacked as it arrived only has its staged items placed.
  std::shared_ptr<StreamingUnpacker> streamed = std::exchange(m_streamUnpack, nullptr);
  // The unpacker has left m_streamUnpack, so dropStreamingUnpack no longer reaches it and a cancel
  // from here on lets it run to its end. The input is closed before the pool thread asks for the
  // result.
  if (streamed) {
    streamed->finishInput();
  }
  // Captures only shared pointers and leaves the context and views alone, since those belong to
  // this object's thread. The continuation, bound to this object, runs there and is not called if
  // the finisher is gone.
  QtConcurrent::run([placement, streamed] {
    const FolderDescriptor& save = *placement->saveFolder;
    // A tar puts its items straight into the save folder; the other kinds get a folder of their
    // own.
    const bool intoSaveFolder = placement->names.kind == ReceivedArchiveKind::Tar;
    // An existing folder of the unpacked item's name moves aside; anything
    // else of that name (a file, a link) stays and a ".ditto" or ".izip"
    // goes to a folder of a name still free, never through a link.
    QString folderName = placement->names.folder;
    const std::optional<struct stat> existing = save.statOf(folderName);
    if (existing && S_ISDIR(existing->st_mode)) {
      // A failed move is only logged. For a kind that needs its own folder the name then still
      // counts as taken, and the loop below picks another.
      if (const auto aside = save.moveToFreeName(folderName, save, folderName); !aside) {
        qCWarning(lcEngine).noquote()
            << "cannot move" << save.pathOf(folderName) << "aside:" << aside.error();
      }
    }
    // Each variant is built from the original name, not from the last try, so suffixes do not pile
    // up. The number of tries is bounded by kMaxUniqueVariants.
    for (qint64 n = 1; !intoSaveFolder && save.isTaken(folderName) && n <= kMaxUniqueVariants;
         ++n) {
      folderName = uniqueFolderNameVariant(placement->names.folder, n);
    }
    // An empty destination stands for the save folder itself.
    const QString destination = intoSaveFolder ? QString() : folderName;
    UnpackResult result;
    tl::expected<QStringList, QString> expanded;
    if (streamed) {
      const auto staged = streamed->takeResult();
      expanded = staged ? ArchiveExpander::placeStagedItems(*staged->folder, save, destination,
                                                            staged->mayHoldLinks)
                        : tl::expected<QStringList, QString>(tl::unexpected(staged.error()));
      if (staged) {
        // Streaming leaves the archive without the content of entries already unpacked. When
        // placing fails, that content goes back from the staged folder before the folder is
        // removed, or the kept archive would lack it.
        if (!expanded) {
          streamed->putEntryContentBack(*staged->folder);
        }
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
    if (streamed && !streamed->archiveIsWhole()) {
      return result;  // its holes could not be filled again: nothing worth keeping
    }
    // A failed unpack keeps the archive in the save folder.
    const auto kept =
        placement->staging->moveToFreeName(placement->names.saved, save, placement->names.saved);
    // Left empty when the move fails, which makes the alert show the error without naming a kept
    // archive.
    result.keptArchive = kept ? save.pathOf(*kept) : QString();
    return result;
  }).then(this, [this, generation, receivedFile, archive, placement](const UnpackResult& result) {
    Context& controller = m_c;
    // What the unpack shows is the sending peer's window.
    const PeerWindows::Scope cause(controller.peerWindows, controller.peerWindows.receivingPeer());
    ReceiveState& state = controller.receive;
    const DesktopViews& ui = controller.services.desktop;
    // Done ahead of the generation check, so a cancelled transfer clears the flag and gets its
    // staging folder removed as well. A failed unpack is reported in that case too.
    state.busyUnTarring = false;
    // The staging folder (and the archive in it) goes a second later.
    scheduleRemoval(placement->saveFolder, placement->stagingName);
    if (!result.expanded) {
      qCWarning(lcEngine).noquote() << "cannot expand" << archive << ":" << result.error;
      controller.services.alerts->showMessage(
          AlertStyle::Warning,
          QStringLiteral("\"%1\" could not be expanded.").arg(controller.transfer.fileName),
          result.keptArchive.isEmpty() ? result.error
                                       : QStringLiteral("The archive was kept as %1 (%2).")
                                             .arg(result.keptArchive, result.error));
      // Points the stored location and saved name at the kept archive, so the announcement and the
      // reveal lead to a file that exists.
      if (!result.keptArchive.isEmpty()) {
        controller.services.settings->set(settingkeys::locationToWriteData, result.keptArchive);
        state.fileNameAsSavedIncludingDupsExtension = QFileInfo(result.keptArchive).fileName();
      }
    }
    // cancelTransfer has already reset the state and views. Going on would show "done!" over
    // "cancelled" and could end a transfer begun since.
    if (generation != m_transferGeneration) {
      return;  // cancelled while unpacking
    }
    ui.status->setPercentDone(kDone);
    ui.status->setFiles(QString());
    finishRest(receivedFile, result.expanded);
  });
}

// The common end of sends, plain files and archives. It runs on this object's thread, either
// within finishUp or after an unpack, and takes receivedFile as an argument because the handle may
// be gone by then. Flags are read before they are reset: isSCPTransfer decides twice about the
// "done!" text and is cleared only near the end.
void TransferFinisher::finishRest(bool receivedFile, bool expandedArchive,
                                  IncomingConnection incoming) {
  Context& c = m_c;
  const ControllerServices& services = c.services;
  const DesktopViews& desktop = services.desktop;
  TransferShared& transfer = c.transfer;
  SendState& send = c.send;
  ReceiveState& receive = c.receive;
  Clock& clock = *services.clock;

  dropStreamingUnpack();  // a stream that ended without its archive being placed
  setTransferInProgress(false);
  receive.moreFilesToCome = false;
  transfer.operationCancelled = false;
  send.finishedWritingPayloadData = false;
  if (!send.isSCPTransfer) {
    desktop.status->setPercentDone(kDone);
  }
  desktop.dropZone->stopVortexAnimationTimer();

  if (receivedFile) {
    desktop.recentTransfers->addToRecentTransfers(receive.fileNameAsSavedIncludingDupsExtension,
                                                  false);
    announceReceivedFile(expandedArchive);
  }

  transfer.operationCancelled = false;
  desktop.dataWindow->setCancelImageVisible(false);
  desktop.statusItem->stopMenuItemAnimationTimer();
  // A secure copy gets its "done!" only here, and only if it was not cancelled; other transfers
  // got theirs above. The cancel flag is cleared right after, in the state and in the settings, so
  // it does not reach the next copy.
  if (!send.setSCPCancelled && send.isSCPTransfer) {
    desktop.status->setPercentDone(kDone);
  }
  send.setSCPCancelled = false;
  services.settings->set(settingkeys::setSCPCancelled, false);
  desktop.vortexRender->stopVortex();
  desktop.dropZone->fadeOutDropZoneNowWithTimeout();
  desktop.statusItem->resetStatusItem();
  setMenubarState(TransferPhase::Idle);
  desktop.dataWindow->resetDataWindowFadeout();

  // Not taken after an unpack unless a new receive has opened a file, as unpackThenFinish released
  // the handle already. The pointer is passed on to make sure the timer closes this file and no
  // later one.
  if (receive.myHandle) {
    const QFile* handle = receive.myHandle.get();
    receive.filehandleReleaseTimer =
        clock.startTimer(milliseconds(kFileHandleReleaseAfterFinishMs), false,
                         [this, handle] { releaseFileHandleWithDelay(handle); });
  }
  const AsyncSocket* receiving = c.connections.receivingSocket;
  // The connection survives only when the caller did not ask for Close and it is still connected;
  // then the pointer stays for further use.
  if (incoming == IncomingConnection::Close || receiving == nullptr || !receiving->isConnected()) {
    closeAfterWriting(c.connections.receivingSocket);  // an end echo may still be queued
    c.connections.receivingSocket = nullptr;
  }
  // Reads transferInProgress when the timer fires, not now, so a transfer started in between is
  // taken into account.
  receive.resetBonjourStatusTimer =
      clock.startTimer(milliseconds(kResetBonjourStatusMs), false,
                       [&c] { c.getGoing(c.transfer.transferInProgress); });
  send.isSCPTransfer = false;
  send.preserveResourceForks = false;
  desktop.dataWindow->redrawTransferWindows();
  desktop.dropZone->flashIcon();
  // Later calls to finishUp within this time still raise the count but do nothing else to the
  // transfer.
  m_resetFinishUpTimer =
      clock.startTimer(milliseconds(kFinishUpGuardMs), false, [this] { resetFinishUpBool(); });
}

// Does nothing unless the user asked for alerts, then uses either the custom panel or a system
// notification, not both. With sender "laptop", an expanded "photos.tar" reads "Incoming Files
// from laptop:" and "photos, etc."; without a sender the title is "Incoming File:" for both kinds.
void TransferFinisher::announceReceivedFile(bool expandedArchive) {
  const ControllerServices& services = m_c.services;
  const ReceiveState& receive = m_c.receive;
  if (!services.settings->value(settingkeys::alertMeForIncomingFiles)) {
    return;
  }
  const QString name = withoutExtension(receive.fileNameAsSavedIncludingDupsExtension);
  const QString sender = receive.incomingFileSender.trimmed();
  if (services.settings->value(settingkeys::useCustomIncomingPanel)) {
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

// Does not pass through finishUp, so a cancel raises no count, plays no sound and sends no
// receipt. It stops both directions and leaves the slower steps, such as closing the file and
// removing partial data, to timers.
void TransferFinisher::cancelTransfer() {
  Context& c = m_c;
  const ControllerServices& services = c.services;
  const DesktopViews& desktop = services.desktop;
  TransferShared& transfer = c.transfer;
  SendState& send = c.send;
  ReceiveState& receive = c.receive;
  Clock& clock = *services.clock;
  // Raised before anything else, so the continuation of a running unpack sees the change and
  // leaves the state alone.
  ++m_transferGeneration;
  dropStreamingUnpack();

  send.streamingTransfer = false;
  desktop.status->clearLabel();
  desktop.statusItem->flashCancelIndicator();
  desktop.statusItem->setAlertVisible(false);
  desktop.dataWindow->setCancelImageVisible(false);
  desktop.vortexRender->startRenderWithState(VortexRenderState::Cancelled);
  desktop.dropZone->stopVortexAnimationTimer();
  desktop.vortexRender->stopVortex();
  desktop.statusItem->resetStatusItem();
  setMenubarState(TransferPhase::Idle);
  setTransferInProgress(false);
  receive.moreFilesToCome = false;

  services.secureCopy->cancelSCP();
  c.stopSendRoad();
  desktop.statusItem->stopMenuItemAnimationTimer();
  services.secureCopy->stopAuthProgressBarAnimation();

  c.connections.couldNotConnectTimer.reset();

  // A file that has fully arrived is not partial: with transferDone set, the removal further down
  // is skipped.
  const bool receiving = static_cast<bool>(receive.myHandle) && !transfer.transferDone;
  if (AsyncSocket* socket = c.connections.receivingSocket; socket != nullptr) {
    if (socket->isConnected()) {
      const PeerWriteSpec cancel = peerWriteSpec(PeerWrite::CancelLine);
      // Queued before closeAfterWriting, which lets pending writes go out first, so the peer can
      // still learn of the cancel.
      socket->writeData(PeerProtocol::cancelLine(), cancel.timeoutSeconds, cancel.tag);
    }
    closeAfterWriting(socket);
    c.connections.receivingSocket = nullptr;
  }

  c.checkToSeeIfWeNeedToDeleteOldArchive();

  if (AsyncSocket* socket = c.connections.mySocket; socket != nullptr && socket->isConnected()) {
    // The sent archive itself is removed by the send road's check above.
    send.mainSocketDisconnectTimer = clock.startTimer(milliseconds(kMainSocketDisconnectMs), false,
                                                      [this] { disconnectMainSocketWithDelay(); });
  }

  // The captured reference is to the services' own views object, not to a local, so it stays valid
  // after this method returns.
  c.ui.hideInfoWindowTimer = clock.startTimer(milliseconds(kHideInfoWindowMs), false, [&desktop] {
    desktop.dataWindow->hideInfoWindowWithDelay();
  });
  desktop.dropZone->fadeOutDropZoneNowWithTimeout();
  desktop.dropZone->animateMouseOutVortex();
  desktop.dropZone->cancelCloseTimer();

  transfer.operationCancelled = false;
  // Repeats the call above in case one of the steps between turned the flag on again; otherwise it
  // has no effect. getGoing below is thus told that no transfer runs.
  setTransferInProgress(false);
  send.isSCPTransfer = false;
  send.preserveResourceForks = false;
  c.getGoing(transfer.transferInProgress);

  if (receive.myHandle) {
    const QFile* handle = receive.myHandle.get();
    // The order of this timer and the removal below does not matter: on Linux a file can be
    // unlinked while it is still open.
    receive.filehandleReleaseTimer =
        clock.startTimer(milliseconds(kFileHandleReleaseAfterCancelMs), false,
                         [this, handle] { releaseFileHandleWithDelay(handle); });
    // The partial file, or the staging folder holding the partial archive.
    if (const auto& placement = receive.incomingPlacement; receiving && placement) {
      scheduleRemoval(placement->saveFolder, placement->unfinishedName());
    }
  }

  // The texts are written last, so "cancelled" is what remains after the view calls above.
  desktop.dataWindow->setPercentDoneHidden(true);
  desktop.status->setPercentDone(QString());
  desktop.status->setFiles(QString());
  desktop.status->setMessage(kCancelled);
  desktop.dataWindow->redrawTransferWindows();
}

// Does everything directly, without timers, because the event loop may not live long enough to
// fire them. A send, or a receive that is already complete, is left alone.
void TransferFinisher::abandonIncomingTransferForQuit() {
  TransferShared& transfer = m_c.transfer;
  ReceiveState& receive = m_c.receive;
  if (!receive.myHandle || transfer.transferDone) {
    return;
  }
  // Quitting: the worker is stopped and its staging folder removed now.
  if (m_streamUnpack) {
    m_streamUnpack->abandon();
    m_streamUnpack.reset();
  }
  // Both handles are closed before the partial file or staging folder is removed, so nothing
  // writes to it any more.
  receive.myHandle.reset();
  receive.entryHandle.reset();
  if (const auto& placement = receive.incomingPlacement; placement) {
    placement->saveFolder->removeTree(placement->unfinishedName());
  }
  if (AsyncSocket* socket = m_c.connections.receivingSocket; socket != nullptr) {
    // Drops the connection at once: no cancel line is written and pending writes are not waited
    // for.
    socket->disconnectNow();
    m_c.connections.receivingSocket = nullptr;
  }
}

void TransferFinisher::findFileInFinder() {
  const QString path = m_c.services.settings->value(settingkeys::locationToWriteData);
  if (path.isEmpty()) {
    return;
  }
  m_c.services.desktop.incomingFilePanel->orderOutIncomingFileNotificationPanel();
  reveal(path);
}

// Finds the item behind a menu title by name. It looks beside the last saved item first, then in
// the save folder, then on the desktop. "↓ photos.tar" becomes "photos", as the unpacked item is
// what is left on disk.
void TransferFinisher::findFileInFinder(const QString& menuItemTitle) {
  const ReceiveState& receive = m_c.receive;
  QString title = menuItemTitle;
  if (title.startsWith(QStringLiteral("↑ ")) || title.startsWith(QStringLiteral("↓ "))) {
    // The arrow and the space are one UTF-16 unit each, so two are cut.
    title = title.mid(2);
  }
  if (hasArchiveWord(title)) {
    title = withoutExtension(title);
  }
  // The title is a name a peer chose: one component, never a path.
  const std::optional<QString> name = IncomingFileSetup::reducedReceivedName(title);
  // A title that cannot be reduced to a plain name reveals nothing.
  if (!name) {
    return;
  }
  const QString last = m_c.services.settings->value(settingkeys::locationToWriteData);
  const QString folder = IncomingFileSetup::expandedHome(receive.saveToLocationFromPrefs.isEmpty()
                                                             ? downloadsFolder()
                                                             : receive.saveToLocationFromPrefs);
  QString candidate = folder + QLatin1Char('/') + *name;
  // A last location inside the temporary folder says nothing about where received items are kept,
  // so it is not used as a place to look.
  if (!last.isEmpty() && !isInPrivateTemporaryFolder(last)) {
    const QString beside = QFileInfo(last).absolutePath() + QLatin1Char('/') + *name;
    if (exists(beside)) {
      candidate = beside;
    }
  }
  // The desktop is tried only when nothing was found so far. If it has no such item either, the
  // path in the save folder is passed on although it does not exist.
  if (!exists(candidate)) {
    const QString desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktopFolder.isEmpty() && exists(desktopFolder + QLatin1Char('/') + *name)) {
      candidate = desktopFolder + QLatin1Char('/') + *name;
    }
  }
  reveal(candidate);
}

// For "/data/photos.tar" with that file gone, the path becomes "photos" in the save folder. An
// archive still present outside the temporary folder was kept and is revealed itself.
void TransferFinisher::reveal(QString path) {
  const ReceiveState& receive = m_c.receive;
  if (hasArchiveWord(path)) {
    // The unpacked item, unless the archive itself was kept.
    const QString unpacked = IncomingFileSetup::expandedHome(receive.saveToLocationFromPrefs) +
                             QLatin1Char('/') + withoutExtension(QFileInfo(path).fileName());
    if (!exists(path) || isInPrivateTemporaryFolder(path)) {
      path = unpacked;
    }
  }
  // Expands the home shorthand and makes the path absolute, so the workspace does not depend on
  // the current directory.
  path = QFileInfo(IncomingFileSetup::expandedHome(path)).absoluteFilePath();
  qCInfo(lcEngine).noquote() << "findFileInFinder: revealing" << path;
  qCInfo(lcEngine, "findFileInFinder: fileExists=%d", exists(path) ? 1 : 0);
  m_workspace->revealItem(path);
}

}  // namespace flicklet
