/*
 * Checks, lists, fills and empties a folder of plain files through open folder descriptors, and
 * reports failures as values rather than exceptions. Both copying operations share one byte loop
 * and one pattern: write under a temporary name, set the times, close, then rename, so the final
 * name only appears once the content is complete. Small owner types close descriptors and remove
 * staging folders on every return path, which makes their declaration order matter. No state is
 * kept between calls; what another process changes in between shows up as an error from the system
 * call.
 */
#include "desktop/cloudfolderfiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/archive/folderdescriptor.h"
#include "platform/temporarydirectory.h"

namespace flicklet::cloudfiles {
namespace {

// Also bounds how far a copy runs on after a cancel, since the flag is only looked at between
// pieces.
constexpr size_t kPieceBytes = 1024 * 1024;

QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

// Callers use constData() of the returned temporary inside a single call expression, which keeps
// the bytes alive until that call returns.
QByteArray encoded(const QString& name) {
  return QFile::encodeName(name);
}

// Closes a descriptor when it goes.
class Fd final {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  // A copy would close the same number twice, and by then the number could belong to another open
  // file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Closes now; the errno of a failed close.
  int close() {
    const int fd = m_fd;
    // Cleared before closing so that the destructor does not close it again, even when this close
    // fails.
    m_fd = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int m_fd;
};

// A private staging folder that goes with everything in it.
class Staging final {
 public:
  Staging(const FolderDescriptor& parent, QString name)
      : m_parent(parent), m_name(std::move(name)) {}
  // Needs the parent folder still open, so the parent must be declared before this object and
  // outlive it.
  ~Staging() { m_parent.removeTree(m_name); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

 private:
  const FolderDescriptor& m_parent;
  QString m_name;
};

// A rename cannot cross file systems, so callers compare devices before they choose where to stage
// or move a file.
dev_t deviceOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_dev : dev_t(-1);
}

// Copies every byte of `from` to `to`; 0 or the errno value (ECANCELED
// when cancelled).
int copyBytes(int from, int to, quint64 total, const CopyProgress& progress,
              const std::atomic_bool* cancel) {
  std::vector<char> buffer(kPieceBytes);
  quint64 done = 0;
  for (;;) {
    // Tested before each read, so a flag that is already set stops the copy before any byte is
    // read.
    if (cancel != nullptr && cancel->load()) {
      return ECANCELED;
    }
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // End of file. An empty source gets here on the first read, so progress is never called for
    // it.
    if (got == 0) {
      return 0;
    }
    // write() may take fewer bytes than asked, so the rest of the piece is offered again from
    // where it stopped.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(to, buffer.data() + written, size_t(got - written));
      if (put < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno;
      }
      written += put;
    }
    done += quint64(got);
    if (progress) {
      // The total was measured before copying and the source may have grown: with 1000 expected
      // and 1500 copied this reports 1500 of 1500, so done never exceeds total.
      progress(done, std::max(done, total));
    }
  }
}

// The staging folder's parent for a file bound for `folder`: the program's
// temporary folder when it lies on the same file system, else `folder`.
tl::expected<FolderDescriptor, QString> stagingParentFor(const FolderDescriptor& folder) {
  const QString temporary = temporaryDirectory();
  if (!temporary.isEmpty()) {
    auto opened = FolderDescriptor::open(temporary);
    if (opened && deviceOf(opened->fd()) == deviceOf(folder.fd())) {
      return opened;
    }
  }
  // Opens the folder a second time because the caller receives a descriptor of its own.
  return FolderDescriptor::open(folder.path());
}

// Renames without replacing; where the file system cannot do that in one
// step, a hard link (which never replaces either) and an unlink.
int renameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
  if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Only these two errors mean that the no-replace flag is unsupported. Others, such as EEXIST for
  // a taken name, are the real answer and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // Fails with EEXIST on a taken name just as the rename does, so callers need one test for both
  // routes.
  if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) != 0) {
    return errno;
  }
  ::unlinkat(fromDir, from.constData(), 0);
  return 0;
}

tl::unexpected<CloudCopyError> failed(const QString& reason) {
  return tl::unexpected(CloudCopyError{CloudCopyError::Kind::Failed, reason});
}

}  // namespace

QString folderProblem(const QString& folder) {
  if (folder.isEmpty()) {
    return QStringLiteral("no folder is chosen");
  }
  const auto opened = FolderDescriptor::open(folder);
  if (!opened) {
    return opened.error();
  }
  // Asks about "." under the open descriptor, so the answer concerns the folder just opened, and
  // AT_EACCESS uses the effective user as later file calls will.
  if (::faccessat(opened->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return QStringLiteral("%1: %2").arg(folder, errnoText(errno));
  }
  return {};
}

tl::expected<QList<CloudFileInfo>, QString> scan(const QString& folder) {
  const auto opened = FolderDescriptor::open(folder);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  QList<CloudFileInfo> files;
  for (const QString& name : opened->entryNames()) {
    if (!FolderDescriptor::isOneComponent(name) || name.startsWith(QLatin1Char('.'))) {
      continue;
    }
    // An entry may vanish between the listing and this call; it is then skipped and the scan goes
    // on.
    const auto info = opened->statOf(name);
    if (!info || !S_ISREG(info->st_mode)) {
      continue;
    }
    // Whole seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250.
    const qint64 ms = qint64(info->st_mtim.tv_sec) * 1000 + info->st_mtim.tv_nsec / 1000000;
    files.append({name, qint64(info->st_size), QDateTime::fromMSecsSinceEpoch(ms)});
  }
  // QString's plain comparison is case-sensitive, so "B" sorts before "a".
  std::sort(files.begin(), files.end(),
            [](const CloudFileInfo& a, const CloudFileInfo& b) { return a.name < b.name; });
  return files;
}

tl::expected<void, CloudCopyError> copyIn(const QString& source, const QString& folder,
                                          const QString& name, const CopyProgress& progress,
                                          const std::atomic_bool& cancel) {
  if (!FolderDescriptor::isOneComponent(name)) {
    return failed(QStringLiteral("the name \"%1\" cannot be used").arg(name));
  }
  const auto target = FolderDescriptor::open(folder);
  if (!target) {
    return failed(target.error());
  }
  // An early answer that spares a useless copy. The name can still be taken while the copy runs,
  // so the rename at the end decides.
  if (target->isTaken(name)) {
    return tl::unexpected(CloudCopyError{CloudCopyError::Kind::NameTaken, {}});
  }
  // Non-blocking, so a dropped pipe cannot hold the worker; only a plain
  // file is read.
  Fd in(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat sourceInfo {};
  if (in.get() < 0 || ::fstat(in.get(), &sourceInfo) != 0) {
    return failed(errnoText(errno));
  }
  if (!S_ISREG(sourceInfo.st_mode)) {
    return failed(QStringLiteral("it is not a plain file"));
  }
  const auto parent = stagingParentFor(*target);
  if (!parent) {
    return failed(parent.error());
  }
  const auto stagingName = parent->makePrivateFolder(QStringLiteral(".flicklet-cloud-"));
  if (!stagingName) {
    return failed(stagingName.error());
  }
  // Declared after the parent and before the staging descriptor and the output file, so on return
  // those two close first, then the tree is removed, then the parent closes.
  const Staging cleanup(*parent, *stagingName);
  const auto staging = parent->openChild(*stagingName);
  if (!staging) {
    return failed(staging.error());
  }
  const auto created = staging->createFile(name);
  if (!created) {
    return failed(errnoText(created.error()));
  }
  Fd out(*created);
  if (const int error =
          copyBytes(in.get(), out.get(), quint64(sourceInfo.st_size), progress, &cancel);
      error != 0) {
    if (error == ECANCELED) {
      return tl::unexpected(CloudCopyError{CloudCopyError::Kind::Cancelled, {}});
    }
    return failed(errnoText(error));
  }
  // The copy keeps the dropped file's time, which the picker and the sync
  // client show.
  const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
  ::futimens(out.get(), times);
  // Flushes the data before the rename, so a crash is less likely to leave the final name on
  // incomplete content. EINVAL means the file cannot be synced at all, which does not fail the
  // copy.
  if (::fdatasync(out.get()) != 0 && errno != EINVAL) {
    return failed(errnoText(errno));
  }
  // Closed by hand because some file systems report a write error only here, and the destructor
  // would drop it.
  if (const int error = out.close(); error != 0) {
    return failed(errnoText(error));
  }
  // The last chance to cancel; once the rename has succeeded the file stays.
  if (cancel.load()) {
    return tl::unexpected(CloudCopyError{CloudCopyError::Kind::Cancelled, {}});
  }
  const int error = renameNoReplace(staging->fd(), encoded(name), target->fd(), encoded(name));
  if (error == EEXIST) {
    return tl::unexpected(CloudCopyError{CloudCopyError::Kind::NameTaken, {}});
  }
  if (error != 0) {
    return failed(errnoText(error));
  }
  return {};
}

tl::expected<void, QString> cacheCopy(const QString& folder, const QString& name,
                                      const QString& cacheFolder) {
  const auto from = FolderDescriptor::open(folder);
  if (!from) {
    return tl::unexpected(from.error());
  }
  const auto to = FolderDescriptor::open(cacheFolder);
  if (!to) {
    return tl::unexpected(to.error());
  }
  if (!FolderDescriptor::isOneComponent(name)) {
    return tl::unexpected(QStringLiteral("refused the name \"%1\"").arg(name));
  }
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the cache never receives a
  // link's target.
  Fd in(::openat(from->fd(), encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(from->pathOf(name), errnoText(errno)));
  }
  if (!S_ISREG(info.st_mode)) {
    return tl::unexpected(QStringLiteral("%1: not a plain file").arg(from->pathOf(name)));
  }
  auto hidden = to->createHiddenFile(QStringLiteral(".flicklet-cache-"));
  if (!hidden) {
    return tl::unexpected(hidden.error());
  }
  Fd out(hidden->second);
  // No progress and no cancel flag here: this copy runs to its end or to an error.
  const int copied = copyBytes(in.get(), out.get(), quint64(info.st_size), {}, nullptr);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::futimens(out.get(), times);
  const int closed = out.close();
  // The hidden file has no owner object, so each failure from here on must unlink it. The copy's
  // error is reported ahead of the close's.
  if (copied != 0 || closed != 0) {
    ::unlinkat(to->fd(), encoded(hidden->first).constData(), 0);
    return tl::unexpected(errnoText(copied != 0 ? copied : closed));
  }
  // Over an older copy, never over anything but a file (the cache folder
  // is private, so nothing swaps the entry in between).
  const auto existing = to->statOf(name);
  // A non-file under the name gives EISDIR without trying the rename. Otherwise the rename swaps
  // the copy in as one step, so a reader opens either the old file or the new one.
  const int placed = existing && !S_ISREG(existing->st_mode)
                         ? EISDIR
                         : (::renameat(to->fd(), encoded(hidden->first).constData(), to->fd(),
                                       encoded(name).constData()) == 0
                                ? 0
                                : errno);
  if (placed != 0) {
    ::unlinkat(to->fd(), encoded(hidden->first).constData(), 0);
    return tl::unexpected(QStringLiteral("%1: %2").arg(to->pathOf(name), errnoText(placed)));
  }
  return {};
}

tl::expected<void, QString> moveOut(const QString& folder, const QString& name) {
  const auto from = FolderDescriptor::open(folder);
  if (!from) {
    return tl::unexpected(from.error());
  }
  const auto info = from->statOf(name);
  if (!info) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(from->pathOf(name), errnoText(errno)));
  }
  if (!S_ISREG(info->st_mode)) {
    return tl::unexpected(QStringLiteral("%1: not a plain file").arg(from->pathOf(name)));
  }
  const QString temporary = temporaryDirectory();
  // The empty error is never shown: without a usable temporary folder the code goes on to the
  // unlink below.
  auto to = temporary.isEmpty() ? tl::expected<FolderDescriptor, QString>(tl::unexpect, QString())
                                : FolderDescriptor::open(temporary);
  if (to && deviceOf(to->fd()) == deviceOf(from->fd())) {
    // Each removed file goes into a private folder of its own and keeps its name there, so an
    // earlier removal of the same name is not in the way.
    const auto bin = to->makePrivateFolder(QStringLiteral(".flicklet-removed-"));
    if (bin) {
      const auto binFolder = to->openChild(*bin);
      if (binFolder &&
          renameNoReplace(from->fd(), encoded(name), binFolder->fd(), encoded(name)) == 0) {
        return {};
      }
    }
  }
  // Reached when the devices differ or any step of the move failed; the file is then deleted for
  // good.
  if (::unlinkat(from->fd(), encoded(name).constData(), 0) != 0) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(from->pathOf(name), errnoText(errno)));
  }
  return {};
}

bool removeFile(const QString& folder, const QString& name) {
  const auto opened = FolderDescriptor::open(folder);
  if (!opened) {
    return false;
  }
  const auto info = opened->statOf(name);
  if (!info) {
    // A file that is already gone counts as success. Any other stat error leaves its state unknown
    // and gives false.
    return errno == ENOENT;
  }
  // A folder or other non-file under the name is left alone and gives false.
  return S_ISREG(info->st_mode) && ::unlinkat(opened->fd(), encoded(name).constData(), 0) == 0;
}

}  // namespace flicklet::cloudfiles
