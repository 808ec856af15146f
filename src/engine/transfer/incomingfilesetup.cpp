/*
 * Turns a peer's metadata line into an open file the payload can be written to, and later gives a
 * finished plain file its final name. The announced name is reduced to one path component and
 * checked, the save folder is chosen, and prepareTarget creates a hidden partial file or, for an
 * archive, a private staging folder inside it. Only then does the sender get its confirmation and
 * the first raw read get armed. The transfer state takes over the file handle and the placement,
 * which placeCompletedFile needs once the bytes are complete. Locks held on unfinished items let
 * removeLeftovers tell abandoned ones from those still in use.
 */
#include "engine/transfer/incomingfilesetup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/archive/archiveexpander.h"
#include "engine/archive/uniquenames.h"
#include "engine/dealwiththedata.h"
#include "engine/ports/desktopviews.h"
#include "engine/ports/transferstatus.h"
#include "engine/protocol/peerprotocol.h"
#include "engine/transfer/receivedispatcher.h"
#include "engine/transfer/transferfinisher.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {

namespace {

// A plain folder path; currentSaveFolder tries it before kIncomingDestinationKey.
const QString kSaveURLForSandboxKey = QStringLiteral("saveURLForSandbox");
const QString kIncomingDestinationKey = QStringLiteral("incomingDestination");
// Takes the folder in place of kIncomingDestinationKey when useAsDefaultSaveLocation is off.
// currentSaveFolder does not read it, so a folder stored here does not become the default.
const QString kTempIncomingDestinationKey = QStringLiteral("tempIncomingDestination");
const QString kUseAsDefaultSaveLocationKey = QStringLiteral("useAsDefaultSaveLocation");
// One overwrite switch: the preferences window keeps it as "OverwriteFiles".
const QString kOverwriteFilesKey = QStringLiteral("overwriteFiles");
const QString kOverwriteFilesPrefsKey = QStringLiteral("OverwriteFiles");
const QString kLocationToWriteDataKey = QStringLiteral("locationToWriteData");
const QString kSaveErrorTitle = QStringLiteral("Save Error");

// QFileInfo follows links, so a link to a folder counts as a folder.
bool isDirectory(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

// Only the user's own home is expanded: "~/in" becomes the home path plus "/in", since mid(1)
// keeps the slash, while "~other/in" comes back unchanged.
QString expandedHome(const QString& path) {
  if (path == QLatin1String("~")) {
    return QDir::homePath();
  }
  if (path.startsWith(QLatin1String("~/"))) {
    return QDir::homePath() + path.mid(1);
  }
  return path;
}

// "photos.tar" gives "photos"; a name without an extension comes back whole.
QString nameWithoutExtension(const QString& name) {
  const PathExtensionSplit split = splitPathExtension(name);
  return split.hasExtension ? split.base : name;
}

// strerror answers in the encoding of the locale, hence fromLocal8Bit.
QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

// Only a reference is kept, so the controller must outlive this object.
IncomingFileSetup::IncomingFileSetup(dealWithTheData& controller) : m_controller(controller) {}

IncomingFileSetup::~IncomingFileSetup() = default;

std::optional<QString> IncomingFileSetup::reducedReceivedName(const QString& name) {
  QString last = name;
  // Both separators count, whatever system the sender runs on: "a/b\c.txt" gives "c.txt". A name
  // that ends in a separator leaves nothing and is refused below.
  const qsizetype cut =
      std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) {
    last = name.mid(cut + 1);
  }
  QString clean;
  clean.reserve(last.size());
  // Stripping comes before the test for "." and "..": two dots with a control character between
  // them become ".." here and are then refused.
  for (const QChar c : last) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      continue;
    }
    clean.append(c);
  }
  if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
    return std::nullopt;
  }
  // The limit is counted in UTF-8 bytes, not in characters, because that is how the file system
  // measures a name.
  if (clean.toUtf8().size() > kMaxNameBytes) {
    const PathExtensionSplit split = splitPathExtension(clean);
    const QString extension = split.hasExtension ? QLatin1Char('.') + split.extension : QString();
    const qsizetype extensionBytes = extension.toUtf8().size();
    // With 300 ASCII letters and ".txt", the extension takes 4 bytes, so the base is cut to 251
    // and the result is 255 bytes long. An extension of 127 bytes or more gets no such protection:
    // the whole name is cut from its end.
    if (extensionBytes < kMaxNameBytes / 2) {
      clean = cutToUtf8Bytes(split.base, kMaxNameBytes - extensionBytes) + extension;
    } else {
      clean = cutToUtf8Bytes(clean, kMaxNameBytes);
    }
  }
  return clean;
}

// The comparison is case-sensitive and looks at the end of the name only, so "a.TAR" and "a.zip"
// are both kept as plain files.
ReceivedArchiveKind IncomingFileSetup::archiveKindForName(const QString& name) {
  if (name.endsWith(QLatin1String(".tar"))) {
    return ReceivedArchiveKind::Tar;
  }
  if (name.endsWith(QLatin1String(".ditto"))) {
    return ReceivedArchiveKind::Ditto;
  }
  if (name.endsWith(QLatin1String(".izip"))) {
    return ReceivedArchiveKind::Izip;
  }
  return ReceivedArchiveKind::None;
}

// Both characters take one byte in UTF-8, so a name already cut to kMaxNameBytes stays within the
// limit.
QString IncomingFileSetup::withAtSignsReplaced(QString name) {
  name.replace(QLatin1Char('@'), QLatin1Char('_'));
  return name;
}

// For an archive this is where it would lie in the save folder, not where its bytes are: those
// stay in the staging folder. The result is empty until a save folder has been opened.
QString IncomingPlacement::finalPath() const {
  return saveFolder ? saveFolder->pathOf(isArchive() ? names.saved : finalName) : QString();
}

std::optional<ReceivedNames> IncomingFileSetup::deriveReceivedNames(const QString& announced) {
  const std::optional<QString> reduced = reducedReceivedName(announced);
  if (!reduced) {
    return std::nullopt;
  }
  ReceivedNames names;
  names.saved = withAtSignsReplaced(*reduced);
  names.kind = archiveKindForName(names.saved);
  if (names.kind != ReceivedArchiveKind::None) {
    names.folder = nameWithoutExtension(names.saved);
  }
  const auto usable = [](const QString& name) {
    return FolderDescriptor::isOneComponent(name) && !ArchiveExpander::isReservedName(name);
  };
  // The checks run on the derived names because taking off the extension can make a bad name out
  // of a good one. The folder is checked only for archives; for a plain file it is empty and would
  // fail.
  if (!usable(names.saved) || (names.kind != ReceivedArchiveKind::None && !usable(names.folder))) {
    return std::nullopt;
  }
  return names;
}

// Nothing here touches an existing file. Each failure after something was created removes it again
// before the error is returned, so the caller has nothing to clean up.
tl::expected<IncomingFileSetup::PreparedTarget, QString> IncomingFileSetup::prepareTarget(
    const QString& saveFolder, const ReceivedNames& names, bool replaceExisting) {
  auto opened = FolderDescriptor::open(saveFolder);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  auto placement = std::make_shared<IncomingPlacement>();
  placement->saveFolder = std::make_shared<const FolderDescriptor>(std::move(*opened));
  placement->names = names;
  const FolderDescriptor& save = *placement->saveFolder;
  int fd = -1;
  QString writtenPath;
  if (placement->isArchive()) {
    auto staging = save.makePrivateFolder(QLatin1String(ArchiveExpander::kStagingPrefix));
    if (!staging) {
      return tl::unexpected(staging.error());
    }
    placement->stagingName = *staging;
    auto folder = save.openChild(*staging);
    // EIO only fills the error slot when the staging folder did not open; the message returned
    // below then comes from the folder's own error.
    const auto created =
        folder ? folder->createFile(names.saved) : tl::expected<int, int>(tl::unexpected(EIO));
    if (!created) {
      save.removeTree(*staging);
      return tl::unexpected(folder ? errnoText(created.error()) : folder.error());
    }
    fd = *created;
    writtenPath = folder->pathOf(names.saved);
    // Held while the receive runs: a start-up cleanup elsewhere leaves it.
    ::flock(folder->fd(), LOCK_EX | LOCK_NB);
    // The lock belongs to the open descriptor, so keeping the descriptor in the placement keeps
    // the staging folder locked for as long as the placement lives.
    placement->staging = std::make_shared<const FolderDescriptor>(std::move(*folder));
  } else {
    const std::optional<struct stat> existing = save.statOf(names.saved);
    // Replacing needs both the setting and a regular file under that name. If a folder has the
    // name, the item gets a free variant instead.
    placement->replaceExisting = replaceExisting && existing && S_ISREG(existing->st_mode);
    placement->finalName = names.saved;
    // Each variant is built from the saved name, not from the previous variant, so suffixes do not
    // pile up. Nothing is created under the chosen name yet, which is why placeCompletedFile has
    // to be ready to find it taken.
    for (qint64 n = 1; !placement->replaceExisting && save.isTaken(placement->finalName); ++n) {
      if (n > kMaxUniqueVariants) {
        return tl::unexpected(QStringLiteral("no free name"));
      }
      placement->finalName = uniqueNameVariant(names.saved, n);
    }
    auto partial = save.createHiddenFile(QLatin1String(kPartialPrefix));
    if (!partial) {
      return tl::unexpected(partial.error());
    }
    placement->partialName = partial->first;
    fd = partial->second;
    ::flock(fd, LOCK_EX | LOCK_NB);
    writtenPath = save.pathOf(partial->first);
  }
  auto file = std::make_unique<QFile>();
  // AutoCloseHandle makes the QFile the owner of the descriptor, and with it of the lock on a
  // partial file. Unbuffered sends each write straight to the system, so a full disk shows at the
  // write that meets it.
  if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    save.removeTree(placement->unfinishedName());
    return tl::unexpected(file->errorString());
  }
  return PreparedTarget{std::move(placement), std::move(file), writtenPath};
}

tl::expected<QString, QString> IncomingFileSetup::placeCompletedFile(IncomingPlacement& placement) {
  // An archive is not placed here, and its finalName is empty. A plain file with no partial name
  // has been placed already, so a second call just returns the same name.
  if (placement.isArchive() || placement.partialName.isEmpty()) {
    return placement.finalName;
  }
  const FolderDescriptor& save = *placement.saveFolder;
  // If replacing fails, for instance because the name now belongs to a folder, the code goes on to
  // look for a free name, so the received bytes are still kept.
  if (placement.replaceExisting) {
    if (save.replaceRegularFile(placement.partialName, placement.finalName)) {
      placement.partialName.clear();
      return placement.finalName;
    }
  }
  // The reserved name, unless something took it meanwhile: then the next
  // free one.
  auto placed =
      save.moveToFreeName(placement.partialName, save, placement.names.saved, placement.finalName);
  // partialName stays set on failure, so unfinishedName still leads to the file.
  if (!placed) {
    return tl::unexpected(placed.error());
  }
  // The name can differ from the one reserved at the start; callers should use this one from here
  // on.
  placement.finalName = *placed;
  placement.partialName.clear();
  return *placed;
}

// A folder that cannot be opened gives an empty list, the same as a folder with nothing to remove.
QStringList IncomingFileSetup::removeLeftovers(const QString& saveFolder) {
  QStringList removed;
  const auto folder = FolderDescriptor::open(saveFolder);
  if (!folder) {
    return removed;
  }
  const uid_t me = ::getuid();
  for (const QString& name : folder->entryNames()) {
    const bool partial = name.startsWith(QLatin1String(kPartialPrefix));
    const bool staging = name.startsWith(QLatin1String(ArchiveExpander::kStagingPrefix));
    if (!partial && !staging) {
      continue;
    }
    // The prefix alone is not enough: the entry must also belong to this user and have the type
    // that goes with its prefix, a regular file for a partial and a folder for a staging name.
    const std::optional<struct stat> info = folder->statOf(name);
    if (!info || info->st_uid != me ||
        !(partial ? S_ISREG(info->st_mode) : S_ISDIR(info->st_mode))) {
      continue;
    }
    // One a receive still holds (another session of this user) stays.
    const int held = ::openat(folder->fd(), QFile::encodeName(name).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The inode comparison makes sure that the entry just opened is the one whose owner and type
    // were checked. O_NONBLOCK keeps the open from hanging on a pipe, and the lock attempt fails
    // at once if a running receive holds the lock.
    struct stat now {};
    const bool free = held >= 0 && ::fstat(held, &now) == 0 && now.st_ino == info->st_ino &&
                      ::flock(held, LOCK_EX | LOCK_NB) == 0;
    if (held >= 0) {
      ::close(held);
    }
    // An entry that could not be removed is left out of the result, so the log names only what is
    // really gone.
    if (free && folder->removeTree(name)) {
      removed.append(name);
    }
  }
  if (!removed.isEmpty()) {
    qCInfo(lcEngine).noquote() << "removed what an earlier receive left in" << folder->path() << ":"
                               << removed.join(QStringLiteral(", "));
  }
  return removed;
}

// The first folder that exists wins: the validated one in the transfer state, then the two
// settings, then Downloads. If saveURLForSandbox names a drive that is not mounted,
// incomingDestination is tried next.
QString IncomingFileSetup::currentSaveFolder() const {
  Settings& settings = *m_controller.services().settings;
  const TransferState& transfer = m_controller.transfer;
  if (transfer.customSaveLocationValidated && isDirectory(transfer.saveToLocationFromPrefs)) {
    return expandedHome(transfer.saveToLocationFromPrefs);
  }
  // The chosen save folder is kept as a plain path.
  for (const QString& key : {kSaveURLForSandboxKey, kIncomingDestinationKey}) {
    const QString chosen = expandedHome(settings.stringForKey(key));
    if (chosen.isEmpty()) {
      continue;
    }
    if (isDirectory(chosen)) {
      if (key == kSaveURLForSandboxKey) {
        qCInfo(lcEngine).noquote() << "using custom save location:" << chosen;
      }
      return chosen;
    }
    qCInfo(lcEngine, "couldn't resolve custom save location");
  }
  // Only the Downloads folder is created when missing. A chosen folder that has gone is passed
  // over, not made again.
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) {
    downloads = QDir::homePath() + QStringLiteral("/Downloads");
  }
  if (!isDirectory(downloads) && !QDir().mkpath(downloads)) {
    return {};
  }
  return downloads;
}

// Once the metadata has been parsed, a failure also cancels the transfer; a line that cannot be
// parsed returns false before any state has changed.
bool IncomingFileSetup::getIncomingFileNameAndSetupFileHandleWithMetaData(const QString& text) {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  TransferState& transfer = c.transfer;
  const DesktopViews& desktop = services.desktop;

  const auto meta = PeerProtocol::parseMetaDataLine(text);
  if (!meta) {
    qCInfo(lcEngine).noquote() << "problem with incoming metadata:" << text;
    return false;
  }

  // The transfer counts as running before the name is checked, so the refusals below go through
  // cancelTransfer like any other cancel.
  c.setTransferInProgress(true);
  c.getGoing(true);
  desktop.statusItem->setCancelMenuItemEnabled(true);
  transfer.transferDone = false;
  transfer.operationCancelled = false;
  desktop.dataWindow->showDataWindow();
  desktop.dataWindow->setCancelImageVisible(true);
  transfer.isTarArchive = false;
  qCInfo(lcEngine).noquote() << "the incoming metadata is:" << text.trimmed();

  // Two forms of the name are kept: this one, for display and messages, still has its "@", while
  // the names used on disk have "_" instead.
  const std::optional<QString> name = reducedReceivedName(meta->name);
  const std::optional<ReceivedNames> names = deriveReceivedNames(meta->name);
  if (!name || !names) {
    qCWarning(lcEngine).noquote() << "refusing incoming file with the name" << meta->name;
    c.cancelTransfer();
    return false;
  }
  transfer.fileName = *name;
  const ReceivedArchiveKind kind = names->kind;
  // True for each of the archive kinds, not just for ".tar".
  transfer.isTarArchive = kind != ReceivedArchiveKind::None;
  transfer.incomingTotalFileSize = meta->size;
  transfer.targetFileSize = meta->size;
  transfer.incomingFileSender = meta->sender;
  desktop.status->setPeer(meta->sender);

  desktop.status->setMessage(QStringLiteral("incoming file: "));
  desktop.status->setFiles(transfer.isTarArchive ? nameWithoutExtension(*name) : *name);

  const QString saveFolder = currentSaveFolder();
  if (saveFolder.isEmpty()) {
    services.alerts->showMessage(AlertStyle::Warning, kSaveErrorTitle,
                                 QStringLiteral("The transfer has been cancelled."));
    c.cancelTransfer();
    transfer.operationCancelled = true;
    c.setTransferInProgress(false);
    return false;
  }
  // The folder in use is always recorded, but it becomes the default only when the user has asked
  // for that.
  services.settings->setString(services.settings->boolForKey(kUseAsDefaultSaveLocationKey)
                                   ? kIncomingDestinationKey
                                   : kTempIncomingDestinationKey,
                               saveFolder);
  transfer.saveToLocationFromPrefs = saveFolder;

  // The bytes go to a hidden name in the save folder (an archive to a
  // private staging folder there) until the item is complete.
  const bool overwrite = services.settings->boolForKey(kOverwriteFilesKey) ||
                         services.settings->boolForKey(kOverwriteFilesPrefsKey);
  auto prepared = prepareTarget(saveFolder, *names, overwrite);
  if (!prepared) {
    qCWarning(lcEngine).noquote() << "cannot create the incoming file" << *name << "in"
                                  << saveFolder << ":" << prepared.error();
    services.alerts->showMessage(
        AlertStyle::Warning, kSaveErrorTitle,
        QStringLiteral("\"%1\" could not be saved in %2 (%3). The transfer has been cancelled.")
            .arg(*name, saveFolder, prepared.error()));
    c.cancelTransfer();
    return false;
  }
  // The reference stays valid after the move below, because moving the shared pointer does not
  // move the placement it points to.
  const IncomingPlacement& placement = *prepared->placement;
  const QString target = placement.finalPath();
  transfer.pathToFileButNotIncludingFile = placement.saveFolder->path();
  transfer.fileNameAsSavedIncludingDupsExtension = QFileInfo(target).fileName();

  // The confirmation goes out only now that the target is open, so the peer is not told to go
  // ahead while there is nowhere to put its bytes. Without a socket, the confirmation and the read
  // are both skipped.
  AsyncSocket* socket = c.connections.receivingSocket;
  if (socket != nullptr) {
    const PeerWriteSpec confirm = peerWriteSpec(PeerWrite::Confirmation);
    socket->writeData(PeerProtocol::confirmationLine(), confirm.timeoutSeconds, confirm.tag);
  }
  // Both paths name the hidden file or the archive in its staging folder. An older file under the
  // final name is therefore not what they point to.
  transfer.pathToArchive = prepared->writtenPath;
  transfer.locationToDelete = prepared->writtenPath;
  // The handle and the placement must be in the transfer state before unpacking starts and before
  // the first read is armed, or payload could arrive with nothing to write it to.
  transfer.myHandle = std::move(prepared->file);
  transfer.incomingPlacement = std::move(prepared->placement);
  // A streamed tar (size 0) is unpacked while it arrives.
  if (meta->size == 0 && kind == ReceivedArchiveKind::Tar) {
    c.transferFinisher().beginStreamingUnpack();
  }
  desktop.status->setMessage(QStringLiteral("receiving:"));
  c.setTransferInProgress(true);
  desktop.statusItem->setCancelMenuItemEnabled(true);
  if (socket != nullptr) {
    socket->readData(ReceiveDispatcher::kPayloadIdleTimeoutSeconds, PeerTag::RawRead);
  }
  // This records the final path, not the hidden one being written.
  services.settings->setString(kLocationToWriteDataKey, target);
  // From here a lost connection counts as a cancelled receive.
  transfer.operationCancelled = true;
  return true;
}

}  // namespace flicklet
