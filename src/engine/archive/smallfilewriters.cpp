/*
 * Takes files with their content in memory and writes them on several threads. write() picks a
 * lane by the hash of the path and queues the file there; that lane's thread takes it in run() and
 * makes it in writeOne(). One mutex guards the queues, the counters and the first error, and is
 * released during the disk work. After a failure the lanes still empty their queues but write
 * nothing more, so drain() ends and returns that error. isValid() has to hold before write(),
 * because without a folder there are no lanes.
 */
#include "engine/archive/smallfilewriters.h"

#include <QHash>

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flicklet {

namespace {

constexpr qint64 kMaxQueuedBytes = qint64(8) * 1024 * 1024;
constexpr std::size_t kMaxQueuedFiles = 8192;

QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

// Below the current folder only, through no link at all.
int openBeneath(int at, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = std::uint64_t(flags | O_CLOEXEC | O_NOFOLLOW);
  // openat2 answers EINVAL for a mode given without O_CREAT, unlike open, which ignores it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  do {
    fd = int(::syscall(SYS_openat2, at, path, &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes the folders on the way to path that are missing, each relative to
// the one before it.
int makeParents(const QByteArray& path) {
  const QList<QByteArray> parts = path.split('/');
  int at = AT_FDCWD;
  int error = 0;
  // The last part is the file itself and is left out: for "a/b/c.txt" the loop makes "a" and then
  // "b" inside it.
  for (qsizetype i = 0; i + 1 < parts.size() && error == 0; ++i) {
    const QByteArray& part = parts[i];
    if (part.isEmpty() || part == ".") {
      continue;
    }
    // EEXIST is expected, also because another lane may make the same folder at this moment. If
    // the name is a file or a link instead, the open below fails.
    if (::mkdirat(at, part.constData(), 0755) != 0 && errno != EEXIST) {
      error = errno;
      break;
    }
    const int next = openBeneath(at, part.constData(), O_RDONLY | O_DIRECTORY, 0);
    if (next < 0) {
      error = errno;
    }
    if (at != AT_FDCWD) {
      ::close(at);
    }
    // After a failed open this is negative, which ends the loop through error and keeps the close
    // below from running.
    at = next;
  }
  if (at >= 0 && at != AT_FDCWD) {
    ::close(at);
  }
  return error;
}

// Removes what lies at path (a file, a link, an empty folder) so a file can
// take its place.
int removeExisting(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray base = slash < 0 ? path : path.mid(slash + 1);
  int folder = AT_FDCWD;
  if (slash > 0) {
    folder = openBeneath(AT_FDCWD, path.left(slash).constData(), O_RDONLY | O_DIRECTORY, 0);
    if (folder < 0) {
      return errno;
    }
  }
  int error = 0;
  if (::unlinkat(folder, base.constData(), 0) != 0) {
    error = errno;
    // The entry may be a folder, so it is tried as an empty one. If that fails too, the first
    // error is the one returned.
    if ((error == EISDIR || error == EPERM) &&
        ::unlinkat(folder, base.constData(), AT_REMOVEDIR) == 0) {
      error = 0;
    }
  }
  if (folder != AT_FDCWD) {
    ::close(folder);
  }
  return error;
}

}  // namespace

SmallFileWriters::SmallFileWriters(int threads) {
  m_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folder < 0) {
    return;
  }
  // Sized in full before a thread starts: each thread keeps a reference to its lane, and growing
  // the vector later would move the lanes away.
  m_lanes = std::vector<Lane>(std::size_t(std::max(1, threads)));
  for (Lane& lane : m_lanes) {
    lane.thread = std::thread([this, &lane] { run(lane); });
  }
}

SmallFileWriters::~SmallFileWriters() {
  {
    const std::lock_guard lock(m_mutex);
    // Set under the lock, so a thread that has just found nothing to do cannot fall asleep after
    // the notice and miss it. A file already being written is finished before join() returns.
    m_stop = true;
    for (Lane& lane : m_lanes) {
      lane.files.clear();
    }
  }
  m_work.notify_all();
  for (Lane& lane : m_lanes) {
    if (lane.thread.joinable()) {
      lane.thread.join();
    }
  }
  if (m_folder >= 0) {
    ::close(m_folder);
  }
}

bool SmallFileWriters::write(File file) {
  Lane& lane = m_lanes[std::size_t(qHash(file.path)) % m_lanes.size()];
  std::unique_lock lock(m_mutex);
  const auto queuedFiles = [this] {
    std::size_t n = 0;
    for (const Lane& each : m_lanes) {
      n += each.files.size();
    }
    return n;
  };
  // Waits for room in both bytes and files, or for an error. The last condition lets a file in
  // when nothing is queued, so one larger than the byte limit cannot wait forever. With 8,350,000
  // bytes queued, a file of 65,536 would exceed the 8,388,608 allowed and waits.
  m_room.wait(lock, [&] {
    return !m_error.isEmpty() ||
           (m_queuedBytes + file.data.size() <= kMaxQueuedBytes &&
            queuedFiles() < kMaxQueuedFiles) ||
           queuedFiles() == 0;
  });
  if (!m_error.isEmpty()) {
    return false;
  }
  m_queuedBytes += file.data.size();
  lane.files.push_back(std::move(file));
  lock.unlock();
  // The lanes share one condition, so waking a single thread could reach the wrong lane and leave
  // this file lying.
  m_work.notify_all();
  return true;
}

QString SmallFileWriters::drain() {
  std::unique_lock lock(m_mutex);
  m_room.wait(lock, [this] {
    // A file being written is no longer in a queue, so empty queues alone do not mean that
    // everything is on disk.
    if (m_busy > 0) {
      return false;
    }
    for (const Lane& lane : m_lanes) {
      if (!lane.files.empty()) {
        return false;
      }
    }
    return true;
  });
  return m_error;
}

void SmallFileWriters::run(Lane& lane) {
  ::pthread_setname_np(::pthread_self(), "file writer");
  // A working folder and umask of its own, the same as the entry writer's.
  QString setUp;
  // unshare has to succeed first: threads normally share working folder and umask, and fchdir or
  // umask would otherwise change them for the whole process. A failure is kept and reported with
  // the first file this lane takes.
  if (::unshare(CLONE_FS) != 0 || ::fchdir(m_folder) != 0) {
    setUp = QStringLiteral("file writer: %1").arg(errnoText(errno));
  } else {
    ::umask(022);
  }
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [&] { return m_stop || !lane.files.empty(); });
    if (m_stop) {
      return;
    }
    File file = std::move(lane.files.front());
    lane.files.pop_front();
    // The bytes are given back when the file is taken, not when it is written, so a waiting
    // write() can go on at once.
    m_queuedBytes -= file.data.size();
    ++m_busy;
    const bool skip = !m_error.isEmpty();
    lock.unlock();
    m_room.notify_all();
    const QString error = skip ? QString() : !setUp.isEmpty() ? setUp : writeOne(file);
    lock.lock();
    --m_busy;
    if (!error.isEmpty() && m_error.isEmpty()) {
      m_error = error;
    }
    m_room.notify_all();
  }
}

QString SmallFileWriters::writeOne(const File& file) const {
  const char* path = file.path.constData();
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = openBeneath(AT_FDCWD, path, flags, file.mode);
  // Allows two repairs, each followed by another open. For "a/b.txt" without "a", the first open
  // gives ENOENT, makeParents makes "a" and the next open can succeed. Other errors leave mended
  // as it was and end the attempt.
  for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
    const int why = errno;
    int mended = why;
    if (why == ENOENT) {
      mended = makeParents(file.path);
    } else if (why == EEXIST) {
      mended = removeExisting(file.path);
    }
    if (mended != 0) {
      return QStringLiteral("cannot write \"%1\": %2")
          .arg(QString::fromUtf8(file.path), errnoText(mended));
    }
    fd = openBeneath(AT_FDCWD, path, flags, file.mode);
  }
  if (fd < 0) {
    return QStringLiteral("cannot write \"%1\": %2")
        .arg(QString::fromUtf8(file.path), errnoText(errno));
  }
  int error = 0;
  for (qsizetype done = 0; done < file.data.size() && error == 0;) {
    const ssize_t n =
        ::write(fd, file.data.constData() + done, std::size_t(file.data.size() - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of 0 bytes sets no errno, so EIO stands in for it; going on would loop forever.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  // Comes after the content, since each write sets the modification time anew.
  if (error == 0 && ::futimens(fd, file.times) != 0) {
    error = errno;
  }
  // On Linux the descriptor is released even when close reports EINTR, so that is neither retried
  // nor counted as a failure.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) {
    error = errno;
  }
  return error == 0 ? QString()
                    : QStringLiteral("cannot write \"%1\": %2")
                          .arg(QString::fromUtf8(file.path), errnoText(error));
}

}  // namespace flicklet
