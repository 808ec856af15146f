/*
 * Streams a list of files, folders and links into one new zip through libarchive, over a
 * descriptor opened for this call alone. ZipWriter::write creates the file, adds the optional top
 * folder and hands each root to a Writer, which picks a handler by file type and calls itself for
 * the children of a folder. A false result means that the archive could not be written and stops
 * the whole walk, while a source that cannot be read is skipped and counts as success. The archive
 * must be closed before its descriptor, and a failed one is unlinked.
 */
#include "browsershare/zipwriter.h"

#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/logging.h"

namespace flicklet {
namespace {

// One buffer of 1 MiB serves all files of an archive in turn, so memory use does not grow with
// file size.
constexpr size_t kCopyBufferBytes = 1024 * 1024;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

// Borrows the archive, which must stay open for as long as add() is called; write() keeps the
// ownership and does the closing.
class Writer {
 public:
  explicit Writer(archive* a) : m_archive(a), m_buffer(kCopyBufferBytes) {}

  // false only when the archive itself could not be written.
  bool add(const QByteArray& sourcePath, const QString& nameInArchive) {
    struct stat st {};
    // lstat describes a link itself, where stat would describe its target and the link branch
    // below would never be taken.
    if (lstat(sourcePath.constData(), &st) != 0) {
      qCWarning(lcBrowserShare, "zip: cannot read %s, left out", sourcePath.constData());
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      return addLink(sourcePath, nameInArchive, st);
    }
    if (S_ISDIR(st.st_mode)) {
      return addFolder(sourcePath, nameInArchive, st);
    }
    if (S_ISREG(st.st_mode)) {
      return addFile(sourcePath, nameInArchive, st);
    }
    return true;  // FIFOs, sockets and devices are never read
  }

  QString error() const { return QString::fromLocal8Bit(archive_error_string(m_archive)); }

 private:
  EntryPtr entryFor(const QString& name, const struct stat& st) {
    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), name.toUtf8().constData());
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
    // 0100644 becomes 0644. The type is set apart by each caller.
    archive_entry_set_perm(entry.get(), st.st_mode & 07777);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return entry;
  }

  bool writeHeader(archive_entry* entry) {
    // libarchive's failures are numbered below ARCHIVE_WARN, so a mere warning still counts as a
    // written header.
    return archive_write_header(m_archive, entry) >= ARCHIVE_WARN;
  }

  bool addLink(const QByteArray& path, const QString& name, const struct stat& st) {
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
    // readlink adds no terminator and cuts silently, so a result that fills all 4096 bytes may be
    // incomplete and the link is left out. Up to 4095 bytes are kept.
    if (n < 0 || n >= target.size()) {
      return true;
    }
    target.truncate(n);
    EntryPtr entry = entryFor(name, st);
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_symlink_utf8(entry.get(), QFile::decodeName(target).toUtf8().constData());
    return writeHeader(entry.get());
  }

  // Writes the folder's own entry before its children, so a folder that is empty or cannot be
  // listed still appears in the archive.
  bool addFolder(const QByteArray& path, const QString& name, const struct stat& st) {
    EntryPtr entry = entryFor(name + QLatin1Char('/'), st);
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    if (!writeHeader(entry.get())) {
      return false;
    }
    // The path may have changed since lstat: these flags make the open fail if it is now a link or
    // no longer a folder.
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      qCWarning(lcBrowserShare, "zip: cannot list %s, content left out", path.constData());
      return true;
    }
    // On success the DIR owns fd and closedir closes it; only on failure must it be closed here.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return true;
    }
    // The names are gathered and the folder closed before any recursion, so deep trees do not hold
    // one descriptor open per level.
    QList<QByteArray> children;
    while (dirent* d = readdir(dir)) {
      const QByteArray child(d->d_name);
      if (child != "." && child != "..") {
        children.append(child);
      }
    }
    closedir(dir);
    // readdir gives no fixed order; sorting by bytes makes the entry order repeatable.
    std::sort(children.begin(), children.end());
    for (const QByteArray& child : children) {
      // The source path keeps its raw bytes so that it can be opened again; only the name in the
      // archive is decoded.
      if (!add(path + '/' + child, name + QLatin1Char('/') + QFile::decodeName(child))) {
        return false;
      }
    }
    return true;
  }

  bool addFile(const QByteArray& path, const QString& name, const struct stat& linkStat) {
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since lstat.
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // Device and inode must match what lstat saw, so a file swapped in between is left out rather
    // than archived under this name.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != linkStat.st_ino ||
        st.st_dev != linkStat.st_dev) {
      if (fd >= 0) {
        close(fd);
      }
      qCWarning(lcBrowserShare, "zip: cannot read %s, left out", path.constData());
      return true;
    }
    EntryPtr entry = entryFor(name, st);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), st.st_size);
    bool ok = writeHeader(entry.get());
    // The header has announced this size, so exactly this many bytes must follow. Anything
    // appended to the file meanwhile is not read. A file of 2.5 MiB takes at least three reads,
    // the last asking for 0.5 MiB.
    la_int64_t left = st.st_size;
    while (ok && left > 0) {
      const ssize_t n = read(fd, m_buffer.data(), std::min<size_t>(m_buffer.size(), left));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        // The file shrank or failed: fill the announced size so the archive stays whole.
        std::fill(m_buffer.begin(), m_buffer.end(), '\0');
        while (ok && left > 0) {
          const size_t piece = std::min<size_t>(m_buffer.size(), left);
          ok = archive_write_data(m_archive, m_buffer.data(), piece) ==
               static_cast<la_ssize_t>(piece);
          left -= static_cast<la_int64_t>(piece);
        }
        qCWarning(lcBrowserShare, "zip: %s changed while it was read", path.constData());
        break;
      }
      // Anything short of a full write counts as an archive failure and ends the loop.
      ok = archive_write_data(m_archive, m_buffer.data(), static_cast<size_t>(n)) == n;
      left -= n;
    }
    close(fd);
    return ok;
  }

  archive* m_archive;
  std::vector<char> m_buffer;
};

}  // namespace

tl::expected<void, QString> ZipWriter::write(const QString& archivePath, const QString& topFolder,
                                             const std::vector<Root>& roots) {
  const QByteArray encodedPath = QFile::encodeName(archivePath);
  // O_EXCL refuses an existing path, so the unlink calls further down can only concern a file
  // created here.
  const int fd =
      open(encodedPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return tl::unexpected(QStringLiteral("cannot create %1: %2")
                              .arg(archivePath, QString::fromLocal8Bit(strerror(errno))));
  }
  ArchivePtr a(archive_write_new());
  archive_write_set_format_zip(a.get());
  // Shared folders are mostly photos and videos that do not shrink: the
  // fastest deflate level gets the link to the user soonest.
  archive_write_set_format_option(a.get(), "zip", "compression-level", "1");
  // Keeps libarchive from padding the last block, so the file ends where the zip data ends.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
    const QString message = QString::fromLocal8Bit(archive_error_string(a.get()));
    close(fd);
    unlink(encodedPath.constData());
    return tl::unexpected(message);
  }

  Writer writer(a.get());
  bool ok = true;
  const QString prefix = topFolder.isEmpty() ? QString() : topFolder + QLatin1Char('/');
  if (!topFolder.isEmpty()) {
    struct stat st {};
    st.st_mode = S_IFDIR | 0755;
    st.st_mtim.tv_sec = time(nullptr);
    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), prefix.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, 0);
    ok = archive_write_header(a.get(), entry.get()) >= ARCHIVE_WARN;
  }
  QSet<QString> usedNames;
  for (const Root& root : roots) {
    if (!ok) {
      break;
    }
    if (usedNames.contains(root.archiveName)) {
      continue;  // a second item of the same name: the first one stays
    }
    // The name is taken before its source is read, so a root that turns out unreadable still keeps
    // later ones of that name out.
    usedNames.insert(root.archiveName);
    ok = writer.add(QFile::encodeName(root.sourcePath), prefix + root.archiveName);
  }
  // Read before the close below, which may put another error in its place.
  const QString message = ok ? QString() : writer.error();
  // Closing writes the zip's central directory, so it can fail even after all entries went well.
  // It runs after an earlier failure too, but then changes nothing in the result.
  if (archive_write_close(a.get()) != ARCHIVE_OK && ok) {
    ok = false;
  }
  const QString closeMessage =
      ok ? QString() : QString::fromLocal8Bit(archive_error_string(a.get()));
  // The error string belongs to the archive, so it had to be copied before this; the descriptor is
  // closed only once libarchive is done with it.
  a.reset();
  if (close(fd) != 0) {
    ok = false;
  }
  if (!ok) {
    unlink(encodedPath.constData());
    return tl::unexpected(message.isEmpty() ? closeMessage : message);
  }
  return {};
}

}  // namespace flicklet
