#include "engine/archive/archiveexpander.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/archive/diskentrywriter.h"
#include "platform/logging.h"

namespace flicklet {

namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;

QList<QByteArray> components(const QByteArray& path) {
  QList<QByteArray> out;
  for (const QByteArray& part : path.split('/')) {
    if (!part.isEmpty() && part != ".") {
      out.append(part);
    }
  }
  return out;
}

QString archiveError(struct archive* a, const QString& fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? QString::fromLocal8Bit(text) : fallback;
}

struct ArchiveReader {
  struct archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// Masks what an archive may ask for: no set-id bits, no access for others
// to write, executables only where the archive had an execute bit.
mode_t maskedPermissions(mode_t type, mode_t perm) {
  if (type == AE_IFDIR) {
    return 0755;
  }
  return (perm & 0111) != 0 ? 0755 : 0644;
}

// Only the formats peers send, and no compression filter: our peers never
// compress a tar or cpio, so a compressed one is refused as unreadable
// rather than inflated (a few hundred bytes of bzip2 make gigabytes).
// Zip's deflate is its own, inside the format.
void setUpReader(struct archive* reader) {
  archive_read_support_format_tar(reader);
  archive_read_support_format_cpio(reader);
  archive_read_support_format_zip(reader);
  archive_read_support_filter_none(reader);
}

// The file system of path, or of its nearest existing folder: the bytes free
// for an unprivileged writer (-1 when unknown) and the size of its blocks.
struct FreeSpace {
  qint64 bytes = -1;
  qint64 blockBytes = 0;
};

FreeSpace freeSpaceAt(const QString& path) {
  QString at = QFileInfo(path).absoluteFilePath();
  for (int up = 0; up < 64 && !at.isEmpty(); ++up) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(at).constData(), &info) == 0) {
      return {qint64(info.f_bavail) * qint64(info.f_frsize), qint64(info.f_frsize)};
    }
    if (errno != ENOENT) {
      return {};
    }
    const QString parent = QFileInfo(at).absolutePath();
    if (parent == at) {
      break;
    }
    at = parent;
  }
  return {};
}

QString dataSize(qint64 bytes) {
  return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

// How much an archive may unpack to: the fixed cap, the free space (taken
// once at the start; the unpacking itself uses it up) and the ratio to the
// bytes received, which for a stream grows as it arrives.
class UnpackBudget {
 public:
  UnpackBudget(const ArchiveExpander::Limits& limits, struct archive* reader,
               const ArchiveExpander::FileDataInFile* inFile)
      : m_limits(limits), m_reader(reader), m_inFile(inFile) {
    // The destination first: where both lie on one file system, it is the
    // one named.
    if (!limits.destinationFolder.isEmpty()) {
      noteFreeSpace(limits.destinationFolder);
    }
    noteFreeSpace(QDir::currentPath());
  }

  // Why a total of `total` bytes may not be unpacked; empty when it may.
  // A size announced ahead of its data is only held to the bytes received
  // when they are known in full.
  QString refusal(qint64 total, bool ahead) const {
    if (total > m_limits.maxTotalBytes) {
      return QStringLiteral("unpacking stopped: more than %1 bytes").arg(m_limits.maxTotalBytes);
    }
    // A stream is also written whole as its archive file, beside the
    // staging folder, while it is unpacked: its bytes so far take room too
    // (a sized archive was on disk before the free space was taken).
    const bool streamed = m_limits.receivedBytes < 0;
    const qint64 streamedBytes =
        streamed ? qint64(archive_filter_bytes(m_reader, -1)) +
                       (m_inFile != nullptr ? m_inFile->takenAheadOfTheReader() : 0)
                 : 0;
    // Content written straight into its own file is in the archive file as a hole.
    const qint64 inArchiveFile =
        streamedBytes - (streamed && m_inFile != nullptr ? m_inFile->takenIntoEntryFiles() : 0);
    if (m_room >= 0 && total + m_blockOverhead + inArchiveFile > m_room) {
      return QStringLiteral(
                 "unpacking stopped: not enough free space in %1 (%2 free, %3 kept free)")
          .arg(m_roomWhere, dataSize(m_free), dataSize(m_limits.freeSpaceReserveBytes));
    }
    if (ahead && streamed) {
      return {};
    }
    const qint64 received = streamed ? streamedBytes : m_limits.receivedBytes;
    if (total > m_limits.maxExpansionRatio * received + m_limits.expansionAllowanceBytes) {
      return QStringLiteral(
                 "unpacking stopped: the contents would be more than %1 times the %2 received")
          .arg(m_limits.maxExpansionRatio)
          .arg(dataSize(received));
    }
    return {};
  }

  // An entry was written: besides its content it takes the rest of its
  // last block, and a folder or link a block of its own, which the free
  // space must hold as well (thousands of one-byte files take thousands of
  // blocks).
  void noteEntryWritten(mode_t type, qint64 size) {
    const qint64 block = std::max<qint64>(m_blockBytes, 512);
    m_blockOverhead += type == AE_IFREG ? (block - size % block) % block : block;
  }

 private:
  void noteFreeSpace(const QString& path) {
    const FreeSpace space = freeSpaceAt(path);
    const qint64 free = space.bytes;
    if (free < 0) {
      return;
    }
    m_blockBytes = std::max(m_blockBytes, space.blockBytes);
    const qint64 room = std::max<qint64>(0, free - m_limits.freeSpaceReserveBytes);
    if (m_room < 0 || room < m_room) {
      m_room = room;
      m_free = free;
      m_roomWhere = path;
    }
  }

  const ArchiveExpander::Limits& m_limits;
  struct archive* m_reader;
  const ArchiveExpander::FileDataInFile* m_inFile;
  qint64 m_room = -1;  // bytes that may be written; -1: unknown
  qint64 m_free = 0;   // free on the file system that sets m_room
  QString m_roomWhere;
  qint64 m_blockBytes = 0;     // the largest block size of those file systems
  qint64 m_blockOverhead = 0;  // blocks taken beyond the entries' content
};

// Whether `path`, or any folder on the way to it, is a link made earlier.
bool meetsALink(const QByteArray& path, const QSet<QByteArray>& links) {
  QByteArray prefix;
  for (const QByteArray& part : components(path)) {
    if (!prefix.isEmpty()) {
      prefix += '/';
    }
    prefix += part;
    if (links.contains(prefix)) {
      return true;
    }
  }
  return false;
}

// An entry's times as the archive has them.
DiskEntryWriter::Times timesOf(struct archive_entry* entry) {
  DiskEntryWriter::Times times;
  if (archive_entry_mtime_is_set(entry) != 0) {
    times.hasModified = true;
    times.modified = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  }
  if (archive_entry_atime_is_set(entry) != 0) {
    times.hasAccessed = true;
    times.accessed = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
  }
  return times;
}

// Copies the data of one regular entry, holding the unpacked total (each
// file's size with its holes, at least its announced size) to the budget.
tl::expected<void, QString> copyEntryData(struct archive* reader, DiskEntryWriter& writer,
                                          struct archive_entry* entry, qint64& totalBytes,
                                          UnpackBudget& budget,
                                          ArchiveExpander::FileDataInFile* inFile) {
  const qint64 announced =
      archive_entry_size_is_set(entry) != 0 ? std::max<qint64>(0, archive_entry_size(entry)) : 0;
  if (QString refused = budget.refusal(totalBytes + announced, true); !refused.isEmpty()) {
    return tl::unexpected(refused);
  }
  // Only contiguous content can be placed by its offset in the stream.
  const bool direct = inFile != nullptr && archive_entry_sparse_count(entry) == 0;
  qint64 around = 0;  // bytes copied around the reader
  qint64 end = 0;     // the file's size so far
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // Once a part came around the reader, the reader lags behind the stream
    // for the rest of this entry: the rest must come that way too.
    if (direct && (around > 0 || announced - end >= ArchiveExpander::FileDataInFile::kMinBytes)) {
      if (end >= announced) {
        break;
      }
      int offered = -1;  // the file, on offer for its content while nothing came around
      if (around == 0) {
        const auto fd = writer.fileFd();
        if (!fd) {
          return tl::unexpected(fd.error());
        }
        offered = *fd;
      }
      const qint64 taken = inFile->takeNext(end, announced, offered, writer.fileName());
      if (taken > 0) {
        if (QString refused = budget.refusal(totalBytes + end + taken, false); !refused.isEmpty()) {
          return tl::unexpected(refused);
        }
        const auto fd = writer.fileFd();
        if (!fd) {
          return tl::unexpected(fd.error());
        }
        if (auto copied = inFile->copyTakenTo(*fd, end); !copied) {
          return copied;
        }
        end += taken;
        around += taken;
        continue;
      }
      if (around > 0) {
        return tl::unexpected(QStringLiteral("unreadable entry \"%1\"")
                                  .arg(QString::fromUtf8(archive_entry_pathname(entry))));
      }
    }
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) {
      break;
    }
    if (r < ARCHIVE_WARN) {
      return tl::unexpected(archiveError(reader, QStringLiteral("unreadable entry")));
    }
    end = std::max<qint64>(end, qint64(offset) + qint64(size));
    if (QString refused = budget.refusal(totalBytes + end, false); !refused.isEmpty()) {
      return tl::unexpected(refused);
    }
    if (auto written = writer.writeFile(block, size, qint64(offset)); !written) {
      return written;
    }
  }
  if (auto ended = writer.endFile(end, announced, timesOf(entry)); !ended) {
    return ended;
  }
  totalBytes += std::max(end, announced);
  budget.noteEntryWritten(AE_IFREG, std::max(end, announced));
  if (QString refused = budget.refusal(totalBytes, false); !refused.isEmpty()) {
    return tl::unexpected(refused);
  }
  return {};
}

// Every link left in the staging folder must lead inside its own top-level
// item, through no other link: then it resolves the same once the item is
// renamed into the save folder, whatever else lies there, and whatever
// dangles in staging still cannot lead out later. A top-level link can only
// lead to another item (which may be placed under another name) or out.
bool linksStayInsideTheirItems(const QString& stagingFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::path(QFile::encodeName(stagingFolder).toStdString());
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      continue;
    }
    std::vector<fs::path> where;
    for (const fs::path& part : it->path().lexically_relative(root).parent_path()) {
      where.push_back(part);
    }
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || where.empty() || target.empty() || target.is_absolute()) {
      return false;
    }
    for (const fs::path& part : target) {
      if (part.empty() || part == ".") {
        continue;
      }
      if (part == "..") {
        if (where.size() <= 1) {
          return false;  // up out of its own item
        }
        where.pop_back();
        continue;
      }
      where.push_back(part);
      fs::path here = root;
      for (const fs::path& step : where) {
        here /= step;
      }
      struct stat info {};
      if (::lstat(here.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return false;  // through another link
      }
    }
  }
  return !ec;
}

}  // namespace

void ArchiveExpander::Staging::remove() const {
  if (parent && !name.isEmpty()) {
    parent->removeTree(name);
  }
}

tl::expected<ArchiveExpander::Staging, QString> ArchiveExpander::makeStagingFolder(
    const std::shared_ptr<const FolderDescriptor>& parent) {
  if (!parent || !parent->isValid()) {
    return tl::unexpected(QStringLiteral("no folder to stage in"));
  }
  const auto name = parent->makePrivateFolder(QLatin1String(kStagingPrefix));
  if (!name) {
    return tl::unexpected(QStringLiteral("staging folder: %1").arg(name.error()));
  }
  auto folder = parent->openChild(*name);
  if (!folder) {
    parent->removeTree(*name);
    return tl::unexpected(QStringLiteral("staging folder: %1").arg(folder.error()));
  }
  return Staging{parent, *name, std::make_shared<const FolderDescriptor>(std::move(*folder))};
}

tl::expected<void, QString> ArchiveExpander::enterFolderOnThisThread(
    const FolderDescriptor& folder) {
  // A working folder of its own: entry names stay relative (so the secure
  // flags can refuse absolute ones) and no other thread sees the change.
  if (::unshare(CLONE_FS) != 0) {
    return tl::unexpected(
        QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  ::umask(022);
  if (::fchdir(folder.fd()) != 0) {
    return tl::unexpected(
        QStringLiteral("fchdir: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  return {};
}

tl::expected<ArchiveExpander::Extracted, QString> ArchiveExpander::extractEntries(
    const ReaderOpener& open, const Limits& limits, FileDataInFile* inFile) {
  ArchiveReader reader;
  setUpReader(reader.a);
  const auto notReadable = [](const QString& why) {
    return tl::unexpected(
        QStringLiteral("not an uncompressed tar, cpio or zip archive (%1)").arg(why));
  };
  if (open(reader.a) != ARCHIVE_OK) {
    return notReadable(archiveError(reader.a, QStringLiteral("cannot open the archive")));
  }
  // Entries are written below the calling thread's current folder.
  const int root = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    return tl::unexpected(QStringLiteral("cannot open the folder to unpack into: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  const auto closeRoot = qScopeGuard([root] { ::close(root); });
  DiskEntryWriter writer(root);
  UnpackBudget budget(limits, reader.a, inFile);
  qint64 entries = 0;
  qint64 totalBytes = 0;
  QSet<QByteArray> links;  // normalised paths of the links made so far
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.a, &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      const QString why = archiveError(reader.a, QStringLiteral("unreadable archive"));
      if (entries == 0) {
        return notReadable(why);
      }
      return tl::unexpected(why);
    }
    if (++entries > limits.maxEntries) {
      return tl::unexpected(QStringLiteral("more than %1 entries").arg(limits.maxEntries));
    }
    const char* rawName = archive_entry_pathname(entry);
    const QByteArray name = rawName != nullptr ? QByteArray(rawName) : QByteArray();
    if (isRootMember(name)) {
      continue;
    }
    if (!isSafeMemberPath(name)) {
      return tl::unexpected(QStringLiteral("refused entry \"%1\"").arg(QString::fromUtf8(name)));
    }
    const QList<QByteArray> parts = components(name);
    if (parts.size() > kMaxMemberDepth) {
      return tl::unexpected(QStringLiteral("refused entry deeper than %1 folders \"%2\"")
                                .arg(kMaxMemberDepth)
                                .arg(QString::fromUtf8(name)));
    }
    if (!links.isEmpty() && meetsALink(name, links)) {
      return tl::unexpected(
          QStringLiteral("refused entry through a link \"%1\"").arg(QString::fromUtf8(name)));
    }
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) {
      return tl::unexpected(
          QStringLiteral("refused hard link \"%1\"").arg(QString::fromUtf8(name)));
    }
    tl::expected<void, QString> written;
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !symlinkStaysInside(name, QByteArray(target))) {
        return tl::unexpected(QStringLiteral("refused link \"%1\"").arg(QString::fromUtf8(name)));
      }
      // Later entries through it are refused by name here, and by the
      // writer on disk (which also sees what a case-insensitive folder
      // makes of a name).
      links.insert(parts.join('/'));
      written = writer.makeLink(parts, QByteArray(target), timesOf(entry));
    } else if (type == AE_IFDIR) {
      written = writer.makeFolder(parts, maskedPermissions(type, archive_entry_perm(entry)),
                                  timesOf(entry));
    } else if (type == AE_IFREG) {
      const qint64 announced =
          archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : -1;
      written = writer.beginFile(parts, maskedPermissions(type, archive_entry_perm(entry)),
                                 announced < 0 ? DiskEntryWriter::kHeldFileBytes + 1 : announced);
      if (written) {
        written = copyEntryData(reader.a, writer, entry, totalBytes, budget, inFile);
      }
      if (!written) {
        return tl::unexpected(written.error());
      }
      continue;
    } else {
      qCInfo(lcEngine).noquote() << "skipping special archive entry" << QString::fromUtf8(name);
      continue;
    }
    if (!written) {
      return tl::unexpected(written.error());
    }
    budget.noteEntryWritten(type, 0);
    if (QString refused = budget.refusal(totalBytes, false); !refused.isEmpty()) {
      return tl::unexpected(refused);
    }
  }
  if (auto finished = writer.finish(); !finished) {
    return tl::unexpected(finished.error());
  }
  return Extracted{!links.isEmpty()};
}

tl::expected<QStringList, QString> ArchiveExpander::placeStagedItems(
    const FolderDescriptor& staged, const FolderDescriptor& destinationParent,
    const QString& destinationName, bool mayHoldLinks) {
  // The staged folder by its descriptor, whatever its path has become.
  if (mayHoldLinks &&
      !linksStayInsideTheirItems(QStringLiteral("/proc/self/fd/%1").arg(staged.fd()))) {
    return tl::unexpected(QStringLiteral("refused a link that leads out of the archive"));
  }
  FolderDescriptor made;
  const FolderDescriptor* destination = &destinationParent;
  if (!destinationName.isEmpty()) {
    const int error = destinationParent.makeFolder(destinationName, 0755);
    // Never into a link (an earlier archive may have left one by that name).
    auto opened = error == 0 || error == EEXIST
                      ? destinationParent.openChild(destinationName)
                      : tl::expected<FolderDescriptor, QString>(tl::unexpected(QString()));
    if (!opened) {
      return tl::unexpected(
          QStringLiteral("cannot make %1").arg(destinationParent.pathOf(destinationName)));
    }
    made = std::move(*opened);
    destination = &made;
  }
  QStringList placed;
  const QStringList items = staged.entryNames();
  if (destination == &destinationParent) {
    for (const QString& item : items) {
      if (isReservedName(item)) {
        return tl::unexpected(QStringLiteral("refused the name \"%1\"").arg(item));
      }
    }
  }
  for (const QString& item : items) {
    auto name = staged.moveToFreeName(item, *destination, item);
    if (!name) {
      return tl::unexpected(name.error());
    }
    placed.append(destination->pathOf(*name));
  }
  return placed;
}

bool ArchiveExpander::isReservedName(const QString& name) {
  return name.startsWith(QLatin1String(kStagingPrefix)) ||
         name.startsWith(QLatin1String(kPartialPrefix));
}

bool ArchiveExpander::isSafeMemberPath(const QByteArray& path) {
  if (path.isEmpty() || path.startsWith('/') || path.contains('\0')) {
    return false;
  }
  const QList<QByteArray> parts = path.split('/');
  for (const QByteArray& part : parts) {
    if (part == "..") {
      return false;
    }
  }
  return !components(path).isEmpty();
}

bool ArchiveExpander::isRootMember(const QByteArray& path) {
  return !path.isEmpty() && !path.startsWith('/') && components(path).isEmpty();
}

bool ArchiveExpander::symlinkStaysInside(const QByteArray& memberPath, const QByteArray& target) {
  if (target.isEmpty() || target.startsWith('/') || target.contains('\0')) {
    return false;
  }
  QList<QByteArray> where = components(memberPath);
  if (where.isEmpty()) {
    return false;
  }
  where.removeLast();  // the link's own name
  for (const QByteArray& part : target.split('/')) {
    if (part.isEmpty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (where.isEmpty()) {
        return false;
      }
      where.removeLast();
    } else {
      where.append(part);
    }
  }
  return true;
}

tl::expected<QStringList, QString> ArchiveExpander::expand(const QString& archivePath,
                                                           const QString& destinationFolder,
                                                           const Limits& limits,
                                                           const QString& stagingParent) {
  const QFileInfo archive(archivePath);
  const QFileInfo destination(QDir::cleanPath(QFileInfo(destinationFolder).absoluteFilePath()));
  auto archiveFolder = FolderDescriptor::open(archive.absolutePath());
  auto destinationParent = FolderDescriptor::open(destination.absolutePath());
  if (!archiveFolder || !destinationParent) {
    return tl::unexpected(!archiveFolder ? archiveFolder.error() : destinationParent.error());
  }
  auto parent = std::make_shared<const FolderDescriptor>(std::move(*destinationParent));
  std::shared_ptr<const FolderDescriptor> staging = parent;
  if (!stagingParent.isEmpty()) {
    auto opened = FolderDescriptor::open(stagingParent);
    if (!opened) {
      return tl::unexpected(opened.error());
    }
    staging = std::make_shared<const FolderDescriptor>(std::move(*opened));
  }
  return expand(*archiveFolder, archive.fileName(), staging, *parent, destination.fileName(),
                limits);
}

tl::expected<QStringList, QString> ArchiveExpander::expand(
    const FolderDescriptor& archiveFolder, const QString& archiveName,
    const std::shared_ptr<const FolderDescriptor>& stagingParent,
    const FolderDescriptor& destinationParent, const QString& destinationName,
    const Limits& limits) {
  if (!FolderDescriptor::isOneComponent(archiveName)) {
    return tl::unexpected(QStringLiteral("refused the archive name \"%1\"").arg(archiveName));
  }
  const int archiveFd = ::openat(archiveFolder.fd(), QFile::encodeName(archiveName).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (archiveFd < 0) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(
        archiveFolder.pathOf(archiveName), QString::fromLocal8Bit(std::strerror(errno))));
  }
  const auto staging = makeStagingFolder(stagingParent);
  if (!staging) {
    ::close(archiveFd);
    return tl::unexpected(staging.error());
  }
  // The caps: the ratio to the archive's size, the free space of the
  // destination's file system besides the staging folder's.
  Limits capped = limits;
  struct stat archiveInfo {};
  if (::fstat(archiveFd, &archiveInfo) == 0) {
    capped.receivedBytes = qint64(archiveInfo.st_size);
  }
  capped.destinationFolder = destinationName.isEmpty() ? destinationParent.path()
                                                       : destinationParent.pathOf(destinationName);
  // A thread of its own, whose current folder is the staging folder.
  tl::expected<Extracted, QString> extracted;
  std::thread worker([&] {
    if (auto entered = enterFolderOnThisThread(*staging->folder); !entered) {
      extracted = tl::unexpected(entered.error());
      return;
    }
    extracted = extractEntries(
        [archiveFd](struct archive* reader) {
          return archive_read_open_fd(reader, archiveFd, kReadBlockBytes);
        },
        capped);
  });
  worker.join();
  ::close(archiveFd);
  auto placed = extracted ? placeStagedItems(*staging->folder, destinationParent, destinationName,
                                             extracted->madeLinks)
                          : tl::expected<QStringList, QString>(tl::unexpected(extracted.error()));
  staging->remove();
  return placed;
}

}  // namespace flicklet
