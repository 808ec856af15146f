/*
 * Creates, moves, lists and removes entries relative to one open folder descriptor, so the work
 * stays in that folder even if its path is renamed meanwhile. Names pass isOneComponent before
 * they reach a system call, and looking up, opening and removing do not follow a link at the name
 * itself. Creating and moving rely on the kernel refusing an existing name (O_EXCL, mkdirat,
 * RENAME_NOREPLACE) and try another name on EEXIST where the caller left the choice open. Errors
 * travel through errno, so it has to be read before another call can change it.
 */
#include "engine/archive/folderdescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/archive/uniquenames.h"

namespace flicklet {

namespace {

// Random names made before a fresh one counts as impossible.
constexpr int kMaxRandomNameAttempts = 100;

QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray encoded(const QString& name) {
  return QFile::encodeName(name);
}

QString randomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString out;
  for (int i = 0; i < 6; ++i) {
    // bounded(62) gives 0 to 61: 26 capitals, 26 small letters and 10 digits, without the string's
    // closing NUL.
    out.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(62)]));
  }
  return out;
}

// Calls visit(folderFd, entryName) for every entry of the folder `name` in
// `folder` (never through a link), "." and ".." left out. False when it
// cannot be opened.
template <typename Visit>
bool forEachEntry(int folder, const char* name, Visit&& visit) {
  const int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) {
    return false;
  }
  // On success the stream owns child and closedir() closes it; on failure it is still ours to
  // close.
  DIR* dir = ::fdopendir(child);
  if (dir == nullptr) {
    ::close(child);
    return false;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    const QByteArray entryName(entry->d_name);
    if (entryName != "." && entryName != "..") {
      // The descriptor belongs to the stream, so visit may use it during the call but must neither
      // keep nor close it.
      visit(::dirfd(dir), entryName);
    }
  }
  ::closedir(dir);
  return true;
}

// Tries a plain unlink first, which also removes a link itself, and goes into the entry only when
// the kernel says it may be a folder. An entry that is already gone counts as removed. The depth
// starts at 0 and grows by one per nested folder, which bounds both the recursion and the
// descriptors held open.
bool removeAt(int folder, const QByteArray& name, int depth) {
  if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT) {
    return true;
  }
  // Linux answers EISDIR for unlinking a folder, POSIX names EPERM; other errors are final.
  if ((errno != EISDIR && errno != EPERM) || depth >= FolderDescriptor::kMaxRemovalDepth) {
    return false;
  }
  // Results inside are not collected: if anything stays behind, the folder is not empty and the
  // removal of the folder below fails, which reports it.
  if (!forEachEntry(folder, name.constData(), [depth](int inside, const QByteArray& entry) {
        removeAt(inside, entry, depth + 1);
      })) {
    return false;
  }
  return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

FolderDescriptor::~FolderDescriptor() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
FolderDescriptor::FolderDescriptor(FolderDescriptor&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept {
  // Without this check a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
  }
  return *this;
}

bool FolderDescriptor::isOneComponent(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    return false;
  }
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f) {
      return false;
    }
  }
  // The limit is on bytes, not characters: 128 letters of two bytes each make 256 and are refused.
  return name.toUtf8().size() <= kMaxNameBytes;
}

tl::expected<FolderDescriptor, QString> FolderDescriptor::open(const QString& path) {
  // Resolves the links on the way and gives an empty string when the path does not exist.
  // O_NOFOLLOW below then fails if the last component has become a link since.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) {
    return tl::unexpected(QStringLiteral("%1: no such folder").arg(path));
  }
  const int fd =
      ::open(encoded(canonical).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
  }
  return FolderDescriptor(fd, canonical);
}

tl::expected<FolderDescriptor, QString> FolderDescriptor::openChild(const QString& name) const {
  if (!isOneComponent(name)) {
    return tl::unexpected(QStringLiteral("refused the name \"%1\"").arg(name));
  }
  const int fd =
      ::openat(m_fd, encoded(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(pathOf(name), errnoText(errno)));
  }
  return FolderDescriptor(fd, pathOf(name));
}

QString FolderDescriptor::pathOf(const QString& name) const {
  return m_path.endsWith(QLatin1Char('/')) ? m_path + name : m_path + QLatin1Char('/') + name;
}

std::optional<struct stat> FolderDescriptor::statOf(const QString& name) const {
  if (!isOneComponent(name)) {
    // Set by hand because no system call ran: callers read errno after an empty result, and
    // isTaken would otherwise judge by a stale value.
    errno = EINVAL;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstatat(m_fd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return info;
}

bool FolderDescriptor::isTaken(const QString& name) const {
  // The order matters, since errno is meaningful only after statOf came back empty. A refused name
  // or a folder that may not be searched therefore counts as taken.
  return statOf(name).has_value() || errno != ENOENT;
}

tl::expected<int, int> FolderDescriptor::createFile(const QString& name, mode_t mode) const {
  if (!isOneComponent(name)) {
    return tl::unexpected(EINVAL);
  }
  const int fd = ::openat(m_fd, encoded(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return tl::unexpected(errno);
  }
  return fd;
}

tl::expected<std::pair<QString, int>, QString> FolderDescriptor::createHiddenFile(
    const QString& prefix) const {
  for (int attempt = 0; attempt < kMaxRandomNameAttempts; ++attempt) {
    const QString name = prefix + randomSuffix();
    const auto made = createFile(name);
    if (made) {
      return std::pair{name, *made};
    }
    // Only a name clash is worth another random name; a full disk or a missing permission would
    // fail the same way each time.
    if (made.error() != EEXIST) {
      return tl::unexpected(errnoText(made.error()));
    }
  }
  return tl::unexpected(QStringLiteral("no free name"));
}

int FolderDescriptor::makeFolder(const QString& name, mode_t mode) const {
  if (!isOneComponent(name)) {
    return EINVAL;
  }
  return ::mkdirat(m_fd, encoded(name).constData(), mode) == 0 ? 0 : errno;
}

tl::expected<QString, QString> FolderDescriptor::makePrivateFolder(const QString& prefix) const {
  for (int attempt = 0; attempt < kMaxRandomNameAttempts; ++attempt) {
    const QString name = prefix + randomSuffix();
    // The mode is given at creation, so there is no moment in which the folder is open to others.
    const int error = makeFolder(name, 0700);
    if (error == 0) {
      return name;
    }
    if (error != EEXIST) {
      return tl::unexpected(QStringLiteral("%1: %2").arg(pathOf(name), errnoText(error)));
    }
  }
  return tl::unexpected(QStringLiteral("no free name"));
}

// Walks through the candidates until a rename succeeds. With a firstChoice the count runs -1, 0,
// 1, 2: firstChoice, wanted, then the variants 1 and 2. Without one it starts at 0. The source's
// own type decides how variants are formed, and a link to a folder counts as a file here because
// statOf does not follow it.
tl::expected<QString, QString> FolderDescriptor::moveToFreeName(const QString& from,
                                                                const FolderDescriptor& to,
                                                                const QString& wanted,
                                                                const QString& firstChoice) const {
  const std::optional<struct stat> source = statOf(from);
  if (!source) {
    return tl::unexpected(QStringLiteral("%1: %2").arg(pathOf(from), errnoText(errno)));
  }
  const bool folder = S_ISDIR(source->st_mode);
  const QByteArray fromName = encoded(from);
  for (qint64 n = firstChoice.isEmpty() ? 0 : -1; n <= kMaxUniqueVariants; ++n) {
    const QString candidate = n < 0    ? firstChoice
                              : n == 0 ? wanted
                              : folder ? uniqueFolderNameVariant(wanted, n)
                                       : uniqueNameVariant(wanted, n);
    if (!isOneComponent(candidate)) {
      return tl::unexpected(QStringLiteral("refused the name \"%1\"").arg(candidate));
    }
    // Just saves a rename that is bound to fail; the name can still be taken before the call
    // below, which then answers EEXIST and moves on to the next candidate.
    if (to.isTaken(candidate)) {
      continue;
    }
    if (::renameat2(m_fd, fromName.constData(), to.m_fd, encoded(candidate).constData(),
                    RENAME_NOREPLACE) == 0) {
      return candidate;
    }
    if (errno != EEXIST) {
      return tl::unexpected(QStringLiteral("cannot move %1 to %2: %3")
                                .arg(pathOf(from), to.pathOf(candidate), errnoText(errno)));
    }
  }
  return tl::unexpected(QStringLiteral("no free name for %1").arg(wanted));
}

tl::expected<void, QString> FolderDescriptor::replaceRegularFile(const QString& from,
                                                                 const QString& to) const {
  const std::optional<struct stat> existing = statOf(to);
  // statOf has already checked the name `to`, so `from` is the one left to check. A link, a folder
  // or a missing entry under `to` is refused.
  if (!existing || !S_ISREG(existing->st_mode) || !isOneComponent(from)) {
    return tl::unexpected(QStringLiteral("%1 is not a file to replace").arg(pathOf(to)));
  }
  // A rename within one folder swaps the entry in one step, so a reader finds either the old file
  // or the new one.
  if (::renameat(m_fd, encoded(from).constData(), m_fd, encoded(to).constData()) != 0) {
    return tl::unexpected(
        QStringLiteral("cannot replace %1: %2").arg(pathOf(to), errnoText(errno)));
  }
  return {};
}

bool FolderDescriptor::removeTree(const QString& name) const {
  return isOneComponent(name) && removeAt(m_fd, encoded(name), 0);
}

QStringList FolderDescriptor::entryNames() const {
  QStringList names;
  // Opening "." gives a descriptor with its own read position, so m_fd stays open and each call
  // lists from the start. A folder that cannot be opened gives an empty list.
  forEachEntry(m_fd, ".",
               [&names](int, const QByteArray& entry) { names.append(QFile::decodeName(entry)); });
  names.sort();
  return names;
}

}  // namespace flicklet
