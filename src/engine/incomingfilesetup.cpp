/*
 * Prepares a receive: it turns the sender's metadata line into an open, newly created file and
 * only then tells the sender to go on. The name is reduced to one path component, its suffix
 * decides between the save folder and the temporary folder, and createTarget claims a free name
 * there. The results go into the controller's shared transfer state, which takes ownership of the
 * open file. The confirmation and the first read come last, so a failure on the way ends the
 * transfer before any payload is requested.
 */
#include "engine/incomingfilesetup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/dealwiththedata.h"
#include "engine/desktopport.h"
#include "engine/peerprotocol.h"
#include "engine/receivedispatcher.h"
#include "engine/transferfinisher.h"
#include "engine/uniquenames.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/temporarydirectory.h"

namespace flicklet {

namespace {

const QString kSaveURLForSandboxKey = QStringLiteral("saveURLForSandbox");
const QString kIncomingDestinationKey = QStringLiteral("incomingDestination");
const QString kTempIncomingDestinationKey = QStringLiteral("tempIncomingDestination");
const QString kUseAsDefaultSaveLocationKey = QStringLiteral("useAsDefaultSaveLocation");
// One overwrite switch: the preferences window keeps it as "OverwriteFiles".
const QString kOverwriteFilesKey = QStringLiteral("overwriteFiles");
const QString kOverwriteFilesPrefsKey = QStringLiteral("OverwriteFiles");
const QString kLocationToWriteDataKey = QStringLiteral("locationToWriteData");
const QString kSaveErrorTitle = QStringLiteral("Save Error");

bool isDirectory(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

// Only "~" and "~/" are expanded; "~name/x" comes back unchanged. mid(1) keeps the slash, so "~/x"
// becomes the home path followed by "/x".
QString expandedHome(const QString& path) {
  if (path == QLatin1String("~")) {
    return QDir::homePath();
  }
  if (path.startsWith(QLatin1String("~/"))) {
    return QDir::homePath() + path.mid(1);
  }
  return path;
}

QString nameWithoutExtension(const QString& name) {
  const PathExtensionSplit split = splitPathExtension(name);
  return split.hasExtension ? split.base : name;
}

// Cuts text to at most maxBytes of UTF-8 at a character boundary.
QString cutToBytes(const QString& text, qsizetype maxBytes) {
  QString out;
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < text.size();) {
    // A character outside the basic plane takes two UTF-16 units. Both are taken together, because
    // half a pair has no valid UTF-8 form. With a limit of 5 bytes, characters of 1, 2 and 3 bytes
    // give 3 bytes of output, as the third would make 6.
    const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString piece = text.mid(i, width);
    const qsizetype pieceBytes = piece.toUtf8().size();
    if (bytes + pieceBytes > maxBytes) {
      break;
    }
    out += piece;
    bytes += pieceBytes;
    i += width;
  }
  return out;
}

QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

IncomingFileSetup::IncomingFileSetup(dealWithTheData& controller) : m_controller(controller) {}

IncomingFileSetup::~IncomingFileSetup() = default;

// The order of the steps matters. Control characters are removed before the test for "." and "..",
// because a name such as "." followed by a control character and "." only becomes ".." once it is
// cleaned.
std::optional<QString> IncomingFileSetup::reducedReceivedName(const QString& name) {
  QString last = name;
  // lastIndexOf gives -1 for a missing separator, so the larger value is the last separator of
  // either kind. A name that ends in one leaves an empty part and is refused below.
  const qsizetype cut =
      std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) {
    last = name.mid(cut + 1);
  }
  QString clean;
  clean.reserve(last.size());
  for (const QChar c : last) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      continue;
    }
    clean.append(c);
  }
  if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) {
    return std::nullopt;
  }
  // The limit counts UTF-8 bytes, not characters. The extension is kept so that archiveKindForName
  // still recognises a shortened name: with ".tar" taking 4 bytes, the base may use 251.
  if (clean.toUtf8().size() > kMaxNameBytes) {
    const PathExtensionSplit split = splitPathExtension(clean);
    const QString extension = split.hasExtension ? QLatin1Char('.') + split.extension : QString();
    const qsizetype extensionBytes = extension.toUtf8().size();
    // An extension of 127 bytes or more would leave too little for the base, so such a name is cut
    // as a whole and may lose part of its extension.
    if (extensionBytes < kMaxNameBytes / 2) {
      clean = cutToBytes(split.base, kMaxNameBytes - extensionBytes) + extension;
    } else {
      clean = cutToBytes(clean, kMaxNameBytes);
    }
  }
  return clean;
}

// The match is case-sensitive: "a.tar" is an archive, "a.TAR" a plain file.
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

QString IncomingFileSetup::withAtSignsReplaced(QString name) {
  name.replace(QLatin1Char('@'), QLatin1Char('_'));
  return name;
}

tl::expected<IncomingFileSetup::CreatedFile, QString> IncomingFileSetup::createTarget(
    const QString& folder, const QString& name, bool replaceExisting) {
  QString base = folder;
  // "/a//" becomes "/a". The size test keeps a lone "/" from turning into an empty path.
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) {
    base.chop(1);
  }
  const QString wanted = base + QLatin1Char('/') + name;
  if (replaceExisting) {
    struct stat info {};
    const QByteArray path = QFile::encodeName(wanted);
    // lstat examines a link itself instead of its target, so a link to a regular file does not
    // pass S_ISREG and stays. If the removal fails, the name is still taken and the loop below
    // finds another.
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlink(path.constData());
    }
  }
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    // Another process can take the name between this lookup and the open. O_EXCL then fails with
    // EEXIST instead of reusing that file, and the next round asks for a new name. Other errors
    // end the attempt at once, as a new name would not cure them.
    const QString candidate = getUniqueName(wanted, QString());
    const int fd = ::open(QFile::encodeName(candidate).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return tl::unexpected(errnoText(errno));
    }
    auto file = std::make_unique<QFile>();
    // Once opened, the QFile owns the descriptor and closes it. If opening fails, the descriptor
    // is closed by hand and the empty file just created is removed. Unbuffered means that writes
    // do not wait in a QFile buffer.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      ::unlink(QFile::encodeName(candidate).constData());
      return tl::unexpected(file->errorString());
    }
    return CreatedFile{candidate, std::move(file)};
  }
  return tl::unexpected(QStringLiteral("no free name"));
}

QString IncomingFileSetup::currentSaveFolder() const {
  Settings& settings = *m_controller.services().settings;
  const TransferState& transfer = m_controller.transfer;
  // A validated folder already in the transfer state wins over the stored settings.
  if (transfer.customSaveLocationValidated && isDirectory(transfer.saveToLocationFromPrefs)) {
    return expandedHome(transfer.saveToLocationFromPrefs);
  }
  // The chosen save folder is kept as a plain path.
  for (const QString& key : {kSaveURLForSandboxKey, kIncomingDestinationKey}) {
    const QString chosen = expandedHome(settings.stringForKey(key));
    if (chosen.isEmpty()) {
      continue;
    }
    // A stored folder that no longer exists is not an error: the next key is tried, and after both
    // the Downloads folder.
    if (isDirectory(chosen)) {
      if (key == kSaveURLForSandboxKey) {
        qCInfo(lcEngine).noquote() << "using custom save location:" << chosen;
      }
      return chosen;
    }
    qCInfo(lcEngine, "couldn't resolve custom save location");
  }
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) {
    downloads = QDir::homePath() + QStringLiteral("/Downloads");
  }
  // mkpath also makes missing parent folders. The empty result is what the caller tests to cancel
  // the receive.
  if (!isDirectory(downloads) && !QDir().mkpath(downloads)) {
    return {};
  }
  return downloads;
}

bool IncomingFileSetup::getIncomingFileNameAndSetupFileHandleWithMetaData(const QString& text) {
  dealWithTheData& c = m_controller;
  const ControllerServices& services = c.services();
  TransferState& transfer = c.transfer;
  DesktopPort& desktop = *services.desktop;

  // Parsing comes before any change of state, so a malformed line leaves the transfer and the
  // windows as they were.
  const auto meta = PeerProtocol::parseMetaDataLine(text);
  if (!meta) {
    qCInfo(lcEngine).noquote() << "problem with incoming metadata:" << text;
    return false;
  }

  c.setTransferInProgress(true);
  c.getGoing(true);
  desktop.setCancelMenuItemEnabled(true);
  transfer.transferDone = false;
  transfer.operationCancelled = false;
  desktop.showDataWindow();
  desktop.setCancelImageVisible(true);
  transfer.isTarArchive = false;
  qCInfo(lcEngine).noquote() << "the incoming metadata is:" << text.trimmed();

  const std::optional<QString> name = reducedReceivedName(meta->name);
  if (!name) {
    qCWarning(lcEngine).noquote() << "refusing incoming file with the name" << meta->name;
    c.cancelTransfer();
    return false;
  }
  transfer.fileName = *name;
  const ReceivedArchiveKind kind = archiveKindForName(*name);
  // True for all three archive kinds, not just ".tar". It selects the temporary folder, hides the
  // suffix in the window and rules out overwriting.
  transfer.isTarArchive = kind != ReceivedArchiveKind::None;
  transfer.incomingTotalFileSize = meta->size;
  transfer.targetFileSize = meta->size;
  transfer.incomingFileSender = meta->sender;

  desktop.setMessageboxField(QStringLiteral("incoming file: "));
  desktop.setmyFilesField(transfer.isTarArchive ? nameWithoutExtension(*name) : *name);

  const QString saveFolder = currentSaveFolder();
  if (saveFolder.isEmpty()) {
    services.alerts->showMessage(AlertStyle::Warning, kSaveErrorTitle,
                                 QStringLiteral("The transfer has been cancelled."));
    c.cancelTransfer();
    transfer.operationCancelled = true;
    c.setTransferInProgress(false);
    return false;
  }
  // Only the default key is read back by currentSaveFolder, so a folder stored under the temporary
  // key does not become the stored choice for later receives.
  services.settings->setString(services.settings->boolForKey(kUseAsDefaultSaveLocationKey)
                                   ? kIncomingDestinationKey
                                   : kTempIncomingDestinationKey,
                               saveFolder);
  transfer.saveToLocationFromPrefs = saveFolder;

  // An archive waits in the private temporary folder until it is unpacked.
  const QString targetFolder = transfer.isTarArchive ? temporaryDirectory() : saveFolder;
  const bool overwrite = services.settings->boolForKey(kOverwriteFilesKey) ||
                         services.settings->boolForKey(kOverwriteFilesPrefsKey);
  // An archive gets a free name even when overwriting is on, so it does not replace another one in
  // the temporary folder. The "@" is replaced only in the name on disk; transfer.fileName keeps
  // it.
  auto created =
      createTarget(targetFolder, withAtSignsReplaced(*name), overwrite && !transfer.isTarArchive);
  if (!created) {
    qCWarning(lcEngine).noquote() << "cannot create the incoming file" << *name << "in"
                                  << targetFolder << ":" << created.error();
    services.alerts->showMessage(
        AlertStyle::Warning, kSaveErrorTitle,
        QStringLiteral("\"%1\" could not be saved in %2 (%3). The transfer has been cancelled.")
            .arg(*name, targetFolder, created.error()));
    c.cancelTransfer();
    return false;
  }
  // The path is taken from the created file, not built from the wanted name, because a taken name
  // may have become something like name_1.ext.
  const QString target = created->path;
  transfer.pathToFileButNotIncludingFile = QFileInfo(target).absolutePath();
  transfer.fileNameAsSavedIncludingDupsExtension = QFileInfo(target).fileName();

  AsyncSocket* socket = c.connections.receivingSocket;
  if (socket != nullptr) {
    // The confirmation waits until the file is open, so the sender is not told to start on
    // something that cannot be stored.
    const PeerWriteSpec confirm = peerWriteSpec(PeerWrite::Confirmation);
    socket->writeData(PeerProtocol::confirmationLine(), confirm.timeoutSeconds, confirm.tag);
  }
  transfer.pathToArchive = target;
  transfer.locationToDelete = target;
  // The transfer state owns the open file from here. This must come before the read below is
  // armed, so that arriving bytes have a file to go to.
  transfer.myHandle = std::move(created->file);
  // A streamed tar (size 0) is unpacked while it arrives.
  if (meta->size == 0 && kind == ReceivedArchiveKind::Tar) {
    c.transferFinisher().beginStreamingUnpack();
  }
  desktop.setMessageboxField(QStringLiteral("receiving:"));
  c.setTransferInProgress(true);
  desktop.setCancelMenuItemEnabled(true);
  if (socket != nullptr) {
    socket->readData(ReceiveDispatcher::kPayloadIdleTimeoutSeconds, PeerTag::RawRead);
  }
  services.settings->setString(kLocationToWriteDataKey, target);
  // From here a lost connection counts as a cancelled receive.
  transfer.operationCancelled = true;
  return true;
}

}  // namespace flicklet
