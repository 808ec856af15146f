/*
 * Chooses the road by which dropped or menu-picked paths leave for a destination: cloud copies, a
 * plain file, an archive, a tar stream or a secure copy. Both entry points end an earlier request,
 * build a Request from the chosen row and bring it to decide(), which passes it to the sender for
 * its kind. Archives are made on one worker thread, whose results come back to this object's
 * thread as queued calls and go on to handOver(). cancelArchiving() raises m_generation, so it
 * must run before a new Request takes its copy; questions, timers and queued steps check that
 * their request still counts before they act.
 */
#include "engine/transfer/senddecisions.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/archive/dittoit.h"
#include "engine/archive/tarit.h"
#include "engine/archive/zipit.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/featureports.h"
#include "engine/ports/securecopyservices.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peertables.h"
#include "engine/protocol/stringadditions.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/soundplayer.h"

namespace flicklet {
namespace {

const QString kOKButton = QStringLiteral("OK");
const QString kCancelButton = QStringLiteral("Cancel");
const QString kTooLargeText = QStringLiteral(
    "The destination is running an older version of Flicklet that cannot receive files larger "
    "than 2 GB. Please update Flicklet on that device.");

// The position of a button in the list matters: ask() and the other answer handlers compare
// buttonIndex with it, so reordering buttons changes what a click does. Without a list there is a
// single OK button.
AlertRequest alert(AlertStyle style, const QString& title, const QString& text,
                   QStringList buttons = {QStringLiteral("OK")}) {
  return AlertRequest{style, title, text, std::move(buttons), {}};
}

// Cuts at the last dot only, and keeps the text whole when there is no dot or it comes first:
// "studio.local" gives "studio", "a.b.local" gives "a.b", and ".local" stays as it is.
QString machineNameOf(const QString& host) {
  const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? host.left(dot) : host;
}

// On a command line a leading dash marks an option, not a name; handOver() turns down remote hosts
// and users of this form.
bool beginsWithDash(const QString& text) {
  return text.startsWith(QLatin1Char('-'));
}

// The first `count` top-level names of a folder in name order (as QDir's
// name sort gives them), read in one pass that holds only those names.
QStringList firstNamesInFolder(const QString& folder, qsizetype count) {
  QStringList names;
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  // A folder that cannot be opened yields an empty list, and startArchiveRun() then leaves the
  // file names in the status as they are.
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    const QString name = QFile::decodeName(entry->d_name);
    // The list stays sorted and at most count long. With count 3 and a, c, d held, b belongs at 1,
    // goes in, and d drops off the end; e would belong at 3 and is passed over.
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at - names.begin() < count) {
      names.insert(at, name);
      if (names.size() > count) {
        names.removeLast();
      }
    }
  }
  ::closedir(dir);
  return names;
}

}  // namespace

SendDecisions::SendDecisions(Context context) : m_c(std::move(context)) {
  // Lets code that knows only the settings stop a running archive. The test for true matters
  // because each new send writes false to the same key, which must not cancel anything.
  connect(m_c.services.settings, &Settings::changed, this, [this](const QString& key) {
    if (key == settingkeys::setSCPCancelled && m_c.services.settings->boolForKey(key) &&
        isArchiving()) {
      cancelArchiving();
    }
  });
}

// The flag lives in two places: tarThreadFinished() reads the setting before it hands an archive
// over, while the send state carries it for the transfer in hand. Both are put back to false when
// a new send starts.
void SendDecisions::setSCPCancelled() {
  m_c.services.settings->set(settingkeys::setSCPCancelled, true);
  m_c.send.setSCPCancelled = true;
}

SendDecisions::~SendDecisions() {
  // The worker uses this object, and destroying a std::thread that is still joinable ends the
  // program, so it has to be joined here. Raising the token first keeps the wait down to the time
  // the archiver needs to notice it.
  if (m_runCancel) {
    m_runCancel->store(true);
  }
  joinWorker();
}

// --- sizes and kinds ---

quint64 SendDecisions::sizeOfFolderAtPath(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  // lstat() looks at a link itself, so a symbolic link counts with its own size and is not walked.
  // A path that cannot be examined counts as 0.
  if (::lstat(native.constData(), &info) != 0) {
    return 0;
  }
  if (!S_ISDIR(info.st_mode)) {
    return quint64(info.st_size);
  }
  // One pass, depth first, each entry looked up relative to its open folder:
  // no full path is resolved again per entry and only one open folder per
  // level is held, never a list of entries.
  quint64 total = 0;
  std::vector<DIR*> open;
  // O_DIRECTORY makes the open fail if the path has stopped being a folder since the lstat()
  // above, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int rootFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    return 0;
  }
  // On success the DIR owns the descriptor and closedir() closes both; on failure the descriptor
  // is still ours and has to be closed by hand. The same holds for the child folders below.
  if (DIR* root = ::fdopendir(rootFd)) {
    open.push_back(root);
  } else {
    ::close(rootFd);
    return 0;
  }
  while (!open.empty()) {
    DIR* folder = open.back();
    const dirent* entry = ::readdir(folder);
    // The end of a folder and a read error are treated alike. After the pop, the next turn goes on
    // in the parent where its stream had stopped, so no position needs to be stored.
    if (entry == nullptr) {
      ::closedir(folder);
      open.pop_back();
      continue;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    const int folderFd = ::dirfd(folder);
    // AT_SYMLINK_NOFOLLOW keeps links from being followed out of the tree or round in a loop. An
    // entry that vanished since readdir() is left out of the sum.
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    // Sub-folders add their own st_size besides their content, the top folder does not. A 100-byte
    // file next to a 4096-byte sub-folder holding a 50-byte file gives 100 + 4096 + 50 = 4246.
    total += quint64(info.st_size);
    if (!S_ISDIR(info.st_mode)) {
      continue;
    }
    // A folder that cannot be opened counts with its own size only.
    const int childFd =
        ::openat(folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
      continue;
    }
    if (DIR* child = ::fdopendir(childFd)) {
      // The child is now last in the stack, so the next turn reads it to its end before the rest
      // of this folder.
      open.push_back(child);
    } else {
      ::close(childFd);
    }
  }
  return total;
}

// Follows symbolic links, so a link to a folder counts as a folder. A missing path gives false,
// which makes decide() treat it as a single file.
bool SendDecisions::isDirAtPath(const QString& path) {
  return QFileInfo(path).isDir();
}

bool SendDecisions::HasResourceFork(const QString& /*path*/) {
  return false;
}

bool SendDecisions::isFilePackageAtPath(const QString& /*path*/) {
  return false;
}

// Reads the settings and not a Request, so the answer is about the last entry that readEntry()
// stored. A match in either the name or the host is enough.
bool SendDecisions::isLastDroppedUserICloud() const {
  const Settings& settings = *m_c.services.settings;
  return DestinationEntry::namesCloud(settings.value(settingkeys::droppedUserName)) ||
         DestinationEntry::namesCloud(settings.value(settingkeys::droppedHost));
}

bool SendDecisions::isLastDroppedUserIOS() const {
  const Settings& settings = *m_c.services.settings;
  return DestinationEntry::namesMobileDevice(settings.value(settingkeys::droppedUserName)) ||
         DestinationEntry::namesMobileDevice(settings.value(settingkeys::droppedHost));
}

// --- drag over a row ---

void SendDecisions::dragActive() {
  m_c.send.FLActive = true;
  m_c.services.desktop.classicWindows->changeWindowLevel();
}

void SendDecisions::dragInactive() {
  m_c.send.FLActive = false;
  m_c.services.desktop.classicWindows->changeWindowLevel();
}

void SendDecisions::checkForWelcomeWindow() {
  // The flag is raised before the window fades, so later calls do nothing.
  if (!m_c.platform.notFirstRun) {
    m_c.platform.notFirstRun = true;
    m_c.services.desktop.welcome->fadeOutWelcomeWindow();
  }
}

bool SendDecisions::tableViewValidateDrop(int row) {
  dragActive();
  // A row outside the list is turned down, but the drag has already been marked active above, so
  // dragInactive() is still needed to end it.
  if (row < 0 || row >= m_c.peers.discoveredServices.size()) {
    return false;
  }
  SendState& send = m_c.send;
  // The same row is validated again and again while the pointer rests on it; counting and sound
  // belong to a change of row only.
  if (row != send.currentDragRow) {
    // Each change of row counts up to 9, and the next one starts over and rescans: from 0, nine
    // changes reach 9 and the tenth calls rescanRendezvousManually().
    if (send.hoverCount < 9) {
      ++send.hoverCount;
    } else {
      send.hoverCount = 0;
      m_c.rescanRendezvousManually();
    }
    if (m_c.services.settings->value(settingkeys::audioFeedback)) {
      m_c.services.sounds->playSound(QStringLiteral("flicklet_hover"));
    }
  }
  m_c.services.desktop.dropZone->startCloseTimer();
  m_c.services.desktop.dataWindow->resetDataWindowFadeout();
  send.currentDragRow = row;
  return true;
}

// --- the two roads ---

void SendDecisions::readEntry(Request& request) {
  TransferShared& transfer = m_c.transfer;
  SendState& send = m_c.send;
  Settings& settings = *m_c.services.settings;
  const DestinationEntry& entry = request.entry;
  send.userName = entry.name();
  m_c.services.desktop.status->setPeer(entry.name());
  send.userHost = entry.host();
  send.machineName = machineNameOf(entry.host());
  // These two settings must be written before isLastDroppedUserIOS() is called below, since it
  // reads them back to set request.mobile.
  settings.set(settingkeys::droppedHost, entry.host());
  settings.set(settingkeys::droppedUserName, entry.name());
  transfer.oldProtocol = entry.isOldProtocol();
  send.chosenDestination = entry.host();
  // Only entries the user stored, and the cloud folder's row this program
  // makes, may be something other than a peer.
  request.stored = m_c.peers.additionalDestinations.contains(entry.text()) ||
                   entry.text() == DestinationEntry::iCloudEntry();
  request.mobile = isLastDroppedUserIOS();
  // The placeholder part is taken off first and the port second; the bare host that remains is the
  // key for the capability and version lookups in the peer tables.
  request.lookupHost =
      DestinationEntry::hostWithoutPort(DestinationEntry::hostWithoutPlaceholder(entry.host()));
  // value(0) gives an empty string for an empty list where first() would be out of bounds; a row
  // drop comes through here before its paths are checked for being empty.
  request.name = Archivers::lastPathComponent(request.paths.value(0));
}

bool SendDecisions::tableViewAcceptDrop(const QStringList& paths, int row) {
  if (row < 0 || row >= m_c.peers.discoveredServices.size()) {
    return false;
  }
  const DesktopViews& desktop = m_c.services.desktop;
  Settings& settings = *m_c.services.settings;
  // Ends any archive run or cloud copy of the previous send and raises m_generation, so it has to
  // come before the Request below copies that number.
  cancelArchiving();
  m_c.send.droppedRow = row;
  desktop.dataWindow->showDataWindow();

  m_c.send.setSCPCancelled = false;
  settings.set(settingkeys::setSCPCancelled, false);
  desktop.status->setMessage(QStringLiteral("preparing..."));
  m_c.setTransferInProgress(true);
  desktop.statusItem->setCancelMenuItemEnabled(true);
  m_c.ui.animationFrame = 1.0F;
  if (!settings.value(settingkeys::hideDropZone)) {
    desktop.dropZone->setDropZoneWindowAlpha(1.0);
  }
  desktop.destinationPanels->dismissDestinationsInAttachedWindow();
  desktop.dropZone->animateMouseInVortex();
  desktop.vortexRender->startRenderWithState(VortexRenderState::Outgoing);

  Request request;
  request.road = Road::RowDrop;
  request.paths = paths;
  request.entry = DestinationEntry::parse(m_c.peers.discoveredServices.at(row));
  request.generation = m_generation;
  // Read at once so that the settings and the status show the new destination before this returns;
  // the queued step builds its own Request and reads the entry again.
  readEntry(request);
  settings.set(settingkeys::chosenDestination, m_c.send.chosenDestination);

  handleDropWithServiceInformation(request.entry, paths);
  desktop.dataWindow->showDataWindow();
  desktop.destinationList->reloadDestinationTables();
  return true;
}

void SendDecisions::handleDropWithServiceInformation(const DestinationEntry& entry,
                                                     const QStringList& paths) {
  // Taken now and compared when the queued step runs. If it is 4 here and another drop raises
  // m_generation to 5 in between, the step for 4 returns without sending.
  const quint64 generation = m_generation;
  if (entry.isPlaceholder()) {
    // Queued so that the drop is answered and the caller's remaining window updates are done
    // before an alert can appear.
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_c.services.alerts->showAlert(
              alert(
                  AlertStyle::Informational, QStringLiteral("There are no destinations available."),
                  QStringLiteral("Make sure Flicklet is launched on at least one other Mac or iOS "
                                 "device."),
                  {kOKButton, QStringLiteral("Troubleshooting Tips")}),
              [this](const AlertAnswer& answer) {
                // Either way nothing is sent, so the transfer state is reset.
                m_c.cancelTransfer();
                // Index 1 is the Troubleshooting Tips button in the list above.
                if (answer.buttonIndex == 1) {
                  m_c.services.desktop.welcome->showFAQWindow();
                }
              });
        },
        Qt::QueuedConnection);
    return;
  }
  // decide() and the senders call first() on the paths, so an empty list has to stop here.
  if (paths.isEmpty()) {
    m_c.cancelTransfer();
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, entry, paths, generation] {
        if (generation != m_generation) {
          return;
        }
        Request request;
        request.road = Road::RowDrop;
        request.paths = paths;
        request.entry = entry;
        request.generation = generation;
        readEntry(request);
        decide(request);
      },
      Qt::QueuedConnection);
}

// Unlike a row drop, this decides within the call. The result is false for a bad index, no paths
// or a placeholder row; true means only that the request was taken up, since a question may still
// be open and end in a cancel.
bool SendDecisions::sendFilesFromServiceMenu(const QStringList& paths, int clickedIndex) {
  if (clickedIndex < 0 || clickedIndex >= m_c.peers.discoveredServices.size() || paths.isEmpty()) {
    qCInfo(lcEngine, "sendFilesFromServiceMenu: no destination at index %d", clickedIndex);
    m_c.cancelTransfer();
    return false;
  }
  const DesktopViews& desktop = m_c.services.desktop;
  Settings& settings = *m_c.services.settings;
  cancelArchiving();
  m_c.send.setSCPCancelled = false;
  settings.set(settingkeys::setSCPCancelled, false);
  desktop.status->setMessage(QStringLiteral("preparing..."));
  desktop.status->setFiles(QString());
  if (settings.value(settingkeys::show_progress_in_menuitem)) {
    desktop.status->showNegotiating();
  }
  m_c.ui.animationFrame = 1.0F;
  if (!settings.value(settingkeys::hideDropZone)) {
    desktop.dropZone->setDropZoneWindowAlpha(1.0);
  }
  desktop.dropZone->animateMouseInVortex();
  desktop.dropZone->startCloseTimer();
  desktop.dataWindow->resetDataWindowFadeout();
  desktop.dataWindow->showDataWindow();

  Request request;
  request.road = Road::Menu;
  request.paths = paths;
  request.entry = DestinationEntry::parse(m_c.peers.discoveredServices.at(clickedIndex));
  request.generation = m_generation;
  m_c.send.userState = request.entry.state();
  readEntry(request);

  // Holds its own copy of the Request because an answer to the question below may arrive after
  // this method has returned. The destination is saved as chosen only when it is a real one.
  auto proceed = [this, request] {
    if (request.entry.isPlaceholder()) {
      m_c.services.desktop.classicWindows->closeClassicWindows();
      m_c.services.desktop.destinationList->showNoLocalDestinationsNotice();
      return;
    }
    m_c.services.settings->set(settingkeys::chosenDestination, m_c.send.chosenDestination);
    decide(request);
  };
  // A state of "1" leads to a question first, with Try Anyway at index 0 as the way on. The method
  // returns before the answer is known, so nothing after ask() may assume a result.
  if (request.entry.state() == QLatin1String("1")) {
    ask(request,
        alert(AlertStyle::Warning,
              QStringLiteral("This destination may be occupied with another transfer."),
              QStringLiteral("Please wait until their status is no longer red before attempting "
                             "your transfer again."),
              {QStringLiteral("Try Anyway"), QStringLiteral("Cancel Transfer")}),
        0, proceed);
    return true;
  }
  if (request.entry.isPlaceholder()) {
    proceed();
    return false;
  }
  proceed();
  return true;
}

// --- the decision ---

void SendDecisions::decide(const Request& request) {
  // The cloud test goes by name alone. Requiring a stored entry keeps a discovered peer that
  // happens to bear such a name on the ordinary peer road.
  if (request.stored && isLastDroppedUserICloud()) {
    sendToCloud(request);
    return;
  }
  // The number of paths is tested before their kind: two folders, or a folder and a file, go into
  // one archive together, and only a single path is asked whether it is a folder.
  if (request.paths.size() > 1) {
    sendSeveralItems(request);
  } else if (isDirAtPath(request.paths.first())) {
    sendFolder(request);
  } else {
    sendFile(request);
  }
}

void SendDecisions::sendToCloud(const Request& request) {
  const QString& first = request.paths.first();
  if (isDirAtPath(first) || isFilePackageAtPath(first)) {
    m_c.services.alerts->showMessage(
        AlertStyle::Informational, QStringLiteral("iCloud Sync Limitation"),
        QStringLiteral("You have dropped a folder, application or bundle.\n\nFlicklet is currently "
                       "only able to sync individual files or groups of files to iCloud."));
    m_c.cancelTransfer();
    return;
  }
  // The copies run in the background; the transfer ends with the last of
  // them, and counts as finished only when every file is in the folder.
  struct Batch {
    std::vector<quint64> done;
    std::vector<quint64> sizes;
    qsizetype left = 0;
    bool failed = false;
  };
  // Shared by the observers, which keep it alive after this method has returned and until the last
  // of them is gone.
  auto batch = std::make_shared<Batch>();
  batch->left = request.paths.size();
  batch->done.assign(request.paths.size(), 0);
  for (const QString& path : request.paths) {
    // A first estimate, so that the total covers files whose copy has not yet reported; without it
    // the first file alone could show 100%. Negative sizes count as 0 before the unsigned
    // conversion.
    batch->sizes.push_back(quint64(std::max<qint64>(0, QFileInfo(path).size())));
  }
  const DesktopViews& desktop = m_c.services.desktop;
  m_c.setTransferInProgress(true);
  desktop.statusItem->setCancelMenuItemEnabled(true);
  desktop.status->setMessage(QStringLiteral("sending file:"));
  desktop.status->setFiles(request.paths.size() > 1 ? QStringLiteral("multiple files")
                                                    : request.name);
  desktop.status->setPercentDone(QStringLiteral("0%"));
  desktop.status->setProgress(0.0);
  m_c.setMenubarState(TransferPhase::Sending);
  // Set before the first copy is started, so that cancelArchiving() stops the copies even if it is
  // called while they are still being added.
  m_cloudCopying = true;
  // stillCurrent() is asked again for each file: if the request ends while copies are being added,
  // the remaining ones are not started.
  for (qsizetype i = 0; i < request.paths.size() && stillCurrent(request); ++i) {
    CloudPort::CopyObserver observer;
    observer.progress = [this, request, batch, i](quint64 done, quint64 total) {
      if (!stillCurrent(request)) {
        return;
      }
      batch->sizes[size_t(i)] = total;
      batch->done[size_t(i)] = done;
      quint64 all = 0;
      quint64 copied = 0;
      for (size_t k = 0; k < batch->sizes.size(); ++k) {
        all += batch->sizes[k];
        // Each file counts at most its full size, so the sum cannot pass the total. With sizes 100
        // and 300, of which 100 and 100 are done, the fraction is 200 / 400 = 0.5 and the text
        // "50%".
        copied += std::min(batch->done[k], batch->sizes[k]);
      }
      // A batch of empty files has a total of 0 and counts as complete, which also avoids dividing
      // by zero.
      const double fraction = all == 0 ? 1.0 : double(copied) / double(all);
      m_c.services.desktop.status->setProgress(fraction);
      m_c.services.desktop.status->setPercentDone(QStringLiteral("%1%").arg(int(fraction * 100.0)));
    };
    observer.finished = [this, request, batch](bool copied) {
      if (!stillCurrent(request)) {
        return;
      }
      batch->failed = batch->failed || !copied;
      // One failed copy does not stop the others; only the last to end decides between finishing
      // and cancelling.
      if (--batch->left > 0) {
        return;
      }
      m_cloudCopying = false;
      if (batch->failed) {
        m_c.cancelTransfer();
      } else {
        m_c.finishUp();
      }
    };
    desktop.cloud->addItemToCloud(request.paths.at(i), std::move(observer));
  }
}

void SendDecisions::ask(const Request& request, const AlertRequest& alert, int proceedIndex,
                        std::function<void()> proceed) {
  m_c.services.alerts->showAlert(alert, [this, request, proceedIndex,
                                         proceed = std::move(proceed)](const AlertAnswer& answer) {
    // An answer that comes too late is dropped without cancelling, because a cancel would then hit
    // the transfer that has replaced this one. For a current request, every button other than
    // proceedIndex cancels.
    if (!stillCurrent(request)) {
      return;
    }
    if (answer.buttonIndex == proceedIndex) {
      proceed();
    } else {
      m_c.cancelTransfer();
    }
  });
}

void SendDecisions::refuse(const Request& /*request*/, const AlertRequest& alert) {
  // The alert only informs, so it gets no answer handler and the transfer is cancelled without
  // waiting for it to be closed.
  m_c.services.alerts->showAlert(alert, {});
  m_c.cancelTransfer();
}

bool SendDecisions::peerTakesBigItems(const Request& request, bool consultCaps) const {
  const PeerTables& tables = m_c.peers.tables;
  // Either sign is enough: the announced "bigfile" capability or a high enough protocol version.
  // With consultCaps false the version alone decides, as it does for folders sent from the menu.
  if (consultCaps &&
      destinationSupportsCapability(tables, QStringLiteral("bigfile"), request.lookupHost)) {
    return true;
  }
  return destinationProtocolVersionForHost(tables, request.lookupHost) >= kBigFileVersion;
}

bool SendDecisions::isRemoteForSecureCopy(const Request& request) const {
  // All three must hold. A discovered entry that the user has not stored stays on the peer road,
  // whatever its text says.
  return request.stored && request.entry.isNoPeer() && request.entry.isRemote();
}

void SendDecisions::sendSeveralItems(const Request& request) {
  SendState& send = m_c.send;
  send.messageBoxPlaceholder = QStringLiteral("sending:");
  send.myFilesFieldPlaceholder = QStringLiteral("multiple files");
  send.multipleFiles = true;
  auto archive = [this, request] {
    const DesktopViews& desktop = m_c.services.desktop;
    desktop.dataWindow->showDataWindow();
    desktop.status->setFiles(QStringLiteral("multiple files"));
    desktop.dropZone->fadeDropZone();
    desktop.status->setMessage(QStringLiteral("archiving..."));
    desktop.statusItem->startArchiveAnimationTimer();
    m_c.setMenubarState(TransferPhase::Archiving);
    auto then = [this, request](const QString& path) { tarThreadFinished(request, path); };
    // A mobile device gets a zip, everyone else a tar. The paths are passed a second time as the
    // names from which the status text is built.
    if (request.mobile) {
      startArchiveRun(request, ArchiveKind::ZipFiles, request.paths, request.paths, then);
    } else {
      startArchiveRun(request, ArchiveKind::Tar, request.paths, request.paths, then);
    }
    // startArchiveRun() returns as soon as its worker is started, so this runs while the archive
    // is still being made; the finished file arrives through tarThreadFinished().
    endOfProcessing(request);
  };
  if (m_c.services.settings->value(settingkeys::otherWarnings)) {
    m_c.services.desktop.messageWindows->bringApplicationForward();
    ask(request,
        alert(AlertStyle::Warning, QStringLiteral("You have dropped more than one file."),
              QStringLiteral("Flicklet will first archive the files before sending."),
              {kOKButton, kCancelButton}),
        0, archive);
    return;
  }
  archive();
}

void SendDecisions::sendFolder(const Request& request) {
  const QString folder = request.paths.first();
  // The steps are nested so that each can wait for an answer: directory warning, then measuring,
  // then the question about a large size, then the peer's limit, then the send.
  auto sized = [this, request, folder] {
    const QFileInfo info(folder);
    // Listing a folder needs read permission and reaching its entries needs execute permission, so
    // both are asked for.
    if (!info.isReadable() || !info.isExecutable()) {
      qCInfo(lcEngine).noquote() << "cannot read folder" << folder;
      m_c.cancelTransfer();
      return;
    }
    // Measured only after the first question, so a folder the user declines is not walked.
    const quint64 size = sizeOfFolderAtPath(folder);
    auto checkLimit = [this, request, size] {
      const bool rowDrop = request.road == Road::RowDrop;
      // A size of exactly the limit still passes. Above it the peer must be known to take big
      // items, or the folder is refused before any archiving starts.
      if (size > kOldPeerLimitBytes && !peerTakesBigItems(request, rowDrop)) {
        refuse(request, alert(AlertStyle::Critical,
                              QStringLiteral("This directory contains files totalling more than 2 "
                                             "gigabytes."),
                              kTooLargeText));
        return;
      }
      sendFolderAfterWarnings(request, size);
    };
    if (size >= kLargeItemBytes) {
      ask(request,
          alert(AlertStyle::Critical,
                QStringLiteral("This directory contains files totalling more than 50 megabytes."),
                QStringLiteral(
                    "Flicklet will attempt to first archive the files before sending - this may "
                    "take a while.  In the future, it is recommended that you first make a zip "
                    "archive of the data using the 'Compress' feature of the file manager for "
                    "larger directories - this lets FL focus on what it does best: transfering "
                    "files."),
                {QStringLiteral("Continue"), kCancelButton}),
          0, checkLimit);
      return;
    }
    checkLimit();
  };
  if (m_c.services.settings->value(settingkeys::otherWarnings)) {
    m_c.services.desktop.messageWindows->bringApplicationForward();
    ask(request,
        alert(AlertStyle::Warning, QStringLiteral("You have dropped a directory."),
              QStringLiteral("Flicklet will first archive the files before sending."),
              {kOKButton, kCancelButton}),
        0, sized);
    return;
  }
  sized();
}

void SendDecisions::sendFolderAfterWarnings(const Request& request, quint64 /*size*/) {
  SendState& send = m_c.send;
  const DesktopViews& desktop = m_c.services.desktop;
  const QString folder = request.paths.first();
  desktop.status->setMessage(QStringLiteral("sending dir:"));
  send.messageBoxPlaceholder = QStringLiteral("sending dir:");
  send.myFilesFieldPlaceholder = request.name;
  if (request.road == Road::Menu) {
    desktop.status->setFiles(folder);
  }
  desktop.dropZone->fadeDropZone();
  desktop.dataWindow->showDataWindow();
  auto then = [this, request](const QString& path) { tarThreadFinished(request, path); };
  // All four conditions are needed. The same folder sent to the same peer from the menu is
  // archived first, as is one for a mobile device or a secure copy.
  const bool streams =
      request.road == Road::RowDrop && !request.mobile && !isRemoteForSecureCopy(request) &&
      destinationSupportsCapability(m_c.peers.tables, QStringLiteral("stream"), request.lookupHost);
  if (streams) {
    // No archive: the folder goes out as a tar stream once connected.
    send.streamingTransfer = true;
    m_c.connectToHost(folder);
    endOfProcessing(request);
    return;
  }
  desktop.status->setMessage(QStringLiteral("archiving..."));
  desktop.statusItem->startArchiveAnimationTimer();
  m_c.setMenubarState(TransferPhase::Archiving);
  // The archive runs read the folder themselves; of its names only the first
  // three are shown, so no more are read here.
  const QStringList names = firstNamesInFolder(folder, 3);
  if (request.mobile) {
    startArchiveRun(request, ArchiveKind::ZipDir, {folder}, names, then);
  } else {
    startArchiveRun(request, ArchiveKind::Tar, {folder}, names, then);
  }
  endOfProcessing(request);
}

void SendDecisions::sendFile(const Request& request) {
  SendState& send = m_c.send;
  Settings& settings = *m_c.services.settings;
  const QString file = request.paths.first();
  // For a single file this is just its lstat() size; nothing is walked.
  const quint64 size = sizeOfFolderAtPath(file);
  if (request.road == Road::RowDrop && size > kOldPeerLimitBytes &&
      !peerTakesBigItems(request, true)) {
    refuse(request, alert(AlertStyle::Critical,
                          QStringLiteral("This file is larger than 2 gigabytes."), kTooLargeText));
    return;
  }
  if (HasResourceFork(file) && QFileInfo(file).size() == 0) {
    m_c.send.preserveResourceForks = true;
  }
  // With resource forks not asked for in the settings or the send state, the file itself is sent
  // and no archive is made.
  if (!settings.value(settingkeys::preserveResourceForks) && !send.preserveResourceForks) {
    send.dataToSend = file;
    send.messageBoxPlaceholder = QStringLiteral("sending file:");
    send.myFilesFieldPlaceholder = request.name;
    handOver(request, file);
    endOfProcessing(request);
    return;
  }
  auto archive = [this, request, file] {
    const DesktopViews& desktop = m_c.services.desktop;
    desktop.dropZone->fadeDropZone();
    desktop.status->setMessage(QStringLiteral("archiving..."));
    if (request.road == Road::Menu) {
      qCInfo(lcEngine, "single file - but handling as a tar archive");
    }
    auto then = [this, request](const QString& path) { sendFileArchived(request, path); };
    // The mobile test comes first, so a .webloc file for a mobile device is zipped and not given
    // to Ditto. ZipDir with a plain file ends in ZipIt::compress(), as the worker looks at the
    // path again.
    if (request.mobile) {
      qCInfo(lcEngine, "moving to zipwithdir");
      startArchiveRun(request, ArchiveKind::ZipDir, {file}, {}, then);
    } else if (containsString(request.name, QStringLiteral(".webloc"))) {
      startArchiveRun(request, ArchiveKind::Ditto, {file}, {}, then);
    } else {
      startArchiveRun(request, ArchiveKind::Tar, {file}, {}, then);
    }
  };
  if (request.road == Road::RowDrop && size >= kLargeItemBytes) {
    ask(request,
        alert(AlertStyle::Critical, QStringLiteral("This file is larger than 50 megabytes."),
              QStringLiteral("Since you have enabled the 'preserve resource forks' option in the "
                             "application preferences, Flicklet will first archive the file before "
                             "the transfer.  Depending on the file's total size, this may take a "
                             "while."),
              {kOKButton, kCancelButton}),
        0, archive);
    return;
  }
  archive();
}

// Runs once the archive exists, and hands it over without the delay that tarThreadFinished() adds
// for folders and several items.
void SendDecisions::sendFileArchived(const Request& request, const QString& dataToSend) {
  m_c.send.dataToSend = dataToSend;
  m_c.send.messageBoxPlaceholder = QStringLiteral("sending file:");
  m_c.send.myFilesFieldPlaceholder = request.name;
  handOver(request, dataToSend);
  endOfProcessing(request);
}

void SendDecisions::endOfProcessing(const Request& /*request*/) {
  m_c.send.multipleFiles = false;
  m_c.services.desktop.status->setPercentDone(QString());
}

// The prepared item goes by secure copy to a stored remote destination,
// else to the peer.
void SendDecisions::handOver(const Request& request, const QString& path) {
  SendState& send = m_c.send;
  const DesktopViews& desktop = m_c.services.desktop;
  m_c.services.settings->set(settingkeys::lastArchivedDataPath, path);
  if (isRemoteForSecureCopy(request)) {
    const RemoteDestination remote = request.entry.remote();
    // An upload needs a host, and neither host nor user may look like an option; otherwise the
    // transfer ends before secure copy is started.
    if (remote.host.isEmpty() || beginsWithDash(remote.host) || beginsWithDash(remote.user)) {
      qCWarning(lcEngine).noquote() << "refusing remote destination" << remote.host;
      m_c.cancelTransfer();
      return;
    }
    desktop.status->setMessage(QStringLiteral("preparing SCP..."));
    send.messageBoxPlaceholder = QStringLiteral("SCP transfer:");
    desktop.vortexRender->startVortex(false);
    // From here the secure copy reads the file. Forgetting it first keeps a later
    // cancelArchiving() from deleting it during the upload.
    m_pendingArchive.clear();
    m_c.services.secureCopy->beginSCPUpload(path, remote.user, remote.host, remote.remotePath);
    return;
  }
  const quint64 generation = request.generation;
  // "dataReadyToSend": the connection starts on the next turn of the loop.
  QMetaObject::invokeMethod(
      this,
      [this, path, generation] {
        // A cancel or a new send may come between queuing and this turn; the old path must then
        // not open a connection.
        if (generation == m_generation) {
          readyToSend(path);
        }
      },
      Qt::QueuedConnection);
}

void SendDecisions::readyToSend(const QString& pathToData) {
  // The archive now belongs to the transfer, so cancelArchiving() no longer removes it.
  m_pendingArchive.clear();
  m_c.send.dataToSend = pathToData;
  m_c.connectToHost(pathToData);
}

void SendDecisions::tarThreadFinished(const Request& request, const QString& path) {
  auto finished = [this, request, path] {
    if (!stillCurrent(request)) {
      return;
    }
    m_c.services.desktop.statusItem->stopArchiveAnimationTimer();
    m_c.setMenubarState(TransferPhase::Idle);
    // A cancel noted only in the setting is caught here: the archive is deleted and nothing is
    // handed over.
    if (m_c.services.settings->value(settingkeys::setSCPCancelled)) {
      qCInfo(lcEngine, "can't send because of cancelled archive");
      QFile::remove(path);
      m_pendingArchive.clear();
      return;
    }
    handOver(request, path);
  };
  // Archives ending in .izip go on at once; others wait kTarFinishDelayMs first.
  if (path.endsWith(QLatin1String(".izip"))) {
    finished();
    return;
  }
  // Holding the timer lets cancelArchiving() end the wait. Until it fires, m_pendingArchive still
  // names the file, so a cancel in this time also deletes it.
  m_tarFinishTimer =
      m_c.services.clock->startTimer(std::chrono::milliseconds(kTarFinishDelayMs), false, finished);
}

// --- archive runs ---

void SendDecisions::joinWorker() {
  // join() throws on a thread that was not started or is already joined, so the test makes
  // repeated calls harmless. It blocks the calling thread until the worker has returned.
  if (m_worker.joinable()) {
    m_worker.join();
  }
}

void SendDecisions::cancelArchiving() {
  // Raised before anything else, so that whatever is already queued or waiting for the old request
  // finds itself out of date.
  ++m_generation;
  if (m_cloudCopying) {
    m_cloudCopying = false;
    m_c.services.desktop.cloud->cancelCloudCopies();
  }
  m_tarFinishTimer.reset();
  // An archive is named here only between its completion and its handover, so a file already being
  // sent is left alone.
  if (!m_pendingArchive.isEmpty()) {
    QFile::remove(m_pendingArchive);
    m_pendingArchive.clear();
  }
  // Only signals and does not wait, which keeps a cancel quick. The worker holds its own copy of
  // the token, and is joined by the next run, by archiveRunEnded() or by the destructor.
  if (m_runCancel) {
    m_runCancel->store(true);
    m_runCancel.reset();
  }
}

void SendDecisions::startArchiveRun(const Request& request, ArchiveKind kind,
                                    const QStringList& paths, const QStringList& names,
                                    std::function<void(const QString&)> then) {
  const DesktopViews& desktop = m_c.services.desktop;
  // From three names on, the second and third are shown: a, b and c give "b, c...". With fewer,
  // the status text is left alone and at(2) is not reached.
  const bool severalNames = names.size() >= 3 && !isFilePackageAtPath(paths.value(0));
  switch (kind) {
    case ArchiveKind::Tar:
    case ArchiveKind::ZipDir:
      if (severalNames) {
        desktop.status->setFiles(QStringLiteral("%1, %2...")
                                     .arg(Archivers::lastPathComponent(names.at(1)),
                                          Archivers::lastPathComponent(names.at(2))));
      }
      break;
    case ArchiveKind::ZipFiles:
      if (paths.size() > 1) {
        desktop.status->setFiles(QStringLiteral("%1, %2...")
                                     .arg(Archivers::lastPathComponent(paths.at(0)),
                                          Archivers::lastPathComponent(paths.at(1))));
      } else {
        desktop.status->setFiles(QStringLiteral("...multiple files"));
      }
      desktop.statusItem->setCancelMenuItemEnabled(true);
      desktop.status->setMessage(QStringLiteral("archiving:"));
      qCInfo(lcEngine).noquote() << "zipWithFiles:" << paths.join(QStringLiteral(", "));
      break;
    case ArchiveKind::Ditto:
      break;
  }
  desktop.dataWindow->showDataWindow();
  desktop.status->setPercentDone(QString());
  m_c.setTransferInProgress(true);

  if (m_runCancel) {
    m_runCancel->store(true);
  }
  // Assigning to a std::thread that is still joinable ends the program, so the former worker must
  // be gone first. Its token was raised above or by cancelArchiving(), which shortens the wait.
  joinWorker();
  const CancelToken cancel = makeCancelToken();
  m_runCancel = cancel;
  // Numbers the runs apart from m_generation, so that a late result can be told from that of the
  // worker now held in m_worker.
  const quint64 run = ++m_run;
  const QString temporaryFolder = m_c.platform.tmpDirectory;
  // The archiver calls this on the worker thread, while the status may be touched only on this
  // object's thread, hence the queued call with its own copy of the text.
  FileLineCallback showFile = [this](const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { m_c.services.desktop.status->setFiles(text); }, Qt::QueuedConnection);
  };
  // Everything the run needs is captured by value, since the caller's request and lists may be
  // gone before the worker is done. The temporary folder was read beforehand for the same reason.
  m_worker = std::thread([this, request, kind, paths, temporaryFolder, cancel, run,
                          then = std::move(then), showFile] {
    tl::expected<QString, ArchiveError> result;
    switch (kind) {
      case ArchiveKind::Tar:
        result = tarIt::compress(paths, temporaryFolder, cancel, showFile);
        break;
      case ArchiveKind::ZipFiles:
        result = ZipIt::compress(paths, temporaryFolder, cancel);
        break;
      case ArchiveKind::ZipDir:
        result = paths.size() == 1 && isDirAtPath(paths.first())
                     ? ZipIt::compressIOSFolder(paths.first(), temporaryFolder, cancel)
                     : ZipIt::compress(paths, temporaryFolder, cancel);
        break;
      case ArchiveKind::Ditto:
        result = dittoIt::compress(paths, temporaryFolder, cancel);
        break;
    }
    // The worker's last act. Because the call is queued, archiveRunEnded() runs on this object's
    // thread and its join has next to nothing to wait for.
    QMetaObject::invokeMethod(
        this, [this, request, run, result, then] { archiveRunEnded(request, run, result, then); },
        Qt::QueuedConnection);
  });
}

void SendDecisions::archiveRunEnded(const Request& request, quint64 run,
                                    const tl::expected<QString, ArchiveError>& result,
                                    const std::function<void(const QString&)>& then) {
  // If run 3 ends after run 4 has started, its result is dropped here. It must not reach
  // joinWorker(), because m_worker is by then the thread of run 4 and this thread would block on
  // it.
  if (run != m_run) {
    if (result) {
      QFile::remove(*result);  // a replaced run's archive is never sent
    }
    return;
  }
  joinWorker();
  m_runCancel.reset();
  // A cancelled run ends without an alert. The archiver may have finished just before it saw the
  // token, so a file can exist even then and is removed.
  if (!stillCurrent(request) || (!result && result.error().cancelled)) {
    if (result) {
      QFile::remove(*result);
    }
    return;
  }
  // A real failure: the archive animation and menu bar state are put back here because
  // tarThreadFinished(), which does so after a success, will not run.
  if (!result) {
    m_c.services.desktop.statusItem->stopArchiveAnimationTimer();
    m_c.setMenubarState(TransferPhase::Idle);
    m_c.services.alerts->showMessage(AlertStyle::Critical,
                                     QStringLiteral("The items could not be archived."),
                                     result.error().message);
    m_c.cancelTransfer();
    return;
  }
  m_c.noteArchiveWeMade(*result);
  // Recorded before the next step is called, so that a cancel during the delay or before the
  // connection starts finds the file and deletes it.
  m_pendingArchive = *result;
  m_c.services.settings->set(settingkeys::lastArchivedDataPath, *result);
  then(*result);
}

}  // namespace flicklet
