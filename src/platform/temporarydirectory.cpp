#include "platform/temporarydirectory.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/logging.h"

namespace flicklet {

namespace {

QMutex g_mutex;
QString g_baseForTesting;  // empty: $TMPDIR or /tmp
QString g_folder;          // the chosen folder, without the trailing "/"

QString defaultBase() {
  const QByteArray tmpdir = qgetenv("TMPDIR");
  if (!tmpdir.isEmpty() && tmpdir.startsWith('/')) {
    return QFile::decodeName(tmpdir);
  }
  return QStringLiteral("/tmp");
}

QString stripTrailingSlashes(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
    path.chop(1);
  }
  return path;
}

// Whether the folder at path is ours alone: a real folder (not a symlink),
// owned by this user, mode 0700. When fixMode is set (we just made it), a
// umask that took our own bits away is undone first, on the very folder
// that was checked (through its descriptor).
bool isPrivateFolder(const QByteArray& path, bool fixMode) {
  const int fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && fixMode && (st.st_mode & 0777) != 0700) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    ok = ::chmod(self.constData(), 0700) == 0 && ::fstat(fd, &st) == 0;
  }
  ok = ok && (st.st_mode & 0777) == 0700;
  ::close(fd);
  return ok;
}

// base/flicklet-<uid>, made when missing; empty when it is not safe to use.
QString sharedNameFolder(const QString& base) {
  const QString path = QStringLiteral("%1/flicklet-%2").arg(base).arg(::geteuid());
  const QByteArray native = QFile::encodeName(path);
  const bool made = ::mkdir(native.constData(), 0700) == 0;
  if (!made && errno != EEXIST) {
    return {};
  }
  if (!isPrivateFolder(native, made)) {
    qCWarning(lcPlatform).noquote()
        << "Not using the temporary folder" << path << "(not a private folder of this user)";
    return {};
  }
  return path;
}

QString freshFolder(const QString& base) {
  QByteArray pattern =
      QFile::encodeName(QStringLiteral("%1/flicklet-%2-XXXXXX").arg(base).arg(::geteuid()));
  if (::mkdtemp(pattern.data()) == nullptr || !isPrivateFolder(pattern, true)) {
    return {};
  }
  return QFile::decodeName(pattern);
}

QString chooseFolder() {
  const QString base =
      stripTrailingSlashes(g_baseForTesting.isEmpty() ? defaultBase() : g_baseForTesting);
  QString folder = sharedNameFolder(base);
  if (folder.isEmpty()) {
    folder = freshFolder(base);
  }
  if (folder.isEmpty() && base != QLatin1String("/tmp") && g_baseForTesting.isEmpty()) {
    folder = freshFolder(QStringLiteral("/tmp"));
  }
  if (folder.isEmpty()) {
    qCCritical(lcPlatform).noquote()
        << "Could not make a private temporary folder under" << base << ":" << std::strerror(errno);
  }
  return folder;
}

}  // namespace

QString temporaryDirectory() {
  QMutexLocker lock(&g_mutex);
  if (!g_folder.isEmpty()) {
    // Checked on every use: a cleaner of the shared temporary folder may have
    // removed it, and someone else may have put something in its place.
    const QByteArray native = QFile::encodeName(g_folder);
    if (!isPrivateFolder(native, false)) {
      struct stat st {};
      const bool gone = ::lstat(native.constData(), &st) != 0 && errno == ENOENT;
      if (!gone || ::mkdir(native.constData(), 0700) != 0 || !isPrivateFolder(native, true)) {
        qCWarning(lcPlatform).noquote()
            << "The temporary folder" << g_folder << "is no longer private; choosing another";
        g_folder.clear();
      }
    }
  }
  if (g_folder.isEmpty()) {
    g_folder = chooseFolder();
    if (g_folder.isEmpty()) {
      return {};
    }
  }
  return g_folder + QLatin1Char('/');
}

void setTemporaryDirectoryBaseForTesting(const QString& base) {
  QMutexLocker lock(&g_mutex);
  g_baseForTesting = base;
  g_folder.clear();
}

}  // namespace flicklet
