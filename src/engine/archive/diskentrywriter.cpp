/*
 * Creates folders, links and files below a root folder descriptor, from entry paths already split
 * into parts. A file takes one beginFile, its writes and one endFile. Small content is held in
 * memory and left to a second thread, which also sets the times and closes the file; larger
 * content is written on the calling thread. An error on the second thread therefore shows up in a
 * later beginFile, endFile or finish. Call finish last: it waits for that thread and then sets the
 * folder times.
 */
#include "engine/archive/diskentrywriter.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/pipefilewriter.h"

namespace flicklet {

// The kernel refuses an absolute path, a ".." that leaves root and a symbolic link in any part of
// the path, the last one included. The caller owns the returned descriptor; on failure the result
// is -1 with errno set, which folderOf uses to tell a missing folder from other errors.
int openBeneath(int root, const char* path, int flags) {
  struct open_how how {};
  how.flags = std::uint64_t(flags) | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const int fd = int(::syscall(SYS_openat2, root, path, &how, sizeof how));
    if (fd >= 0 || errno != EINTR) {
      return fd;
    }
  }
}

namespace {

// Parts a, b, c with a count of 2 give "a/b".
QByteArray joined(const QList<QByteArray>& parts, qsizetype count) {
  QByteArray out;
  for (qsizetype i = 0; i < count; ++i) {
    if (i > 0) {
      out += '/';
    }
    out += parts[i];
  }
  return out;
}

bool hasTimes(const DiskEntryWriter::Times& times) {
  return times.hasModified || times.hasAccessed;
}

struct TimesPair {
  struct timespec both[2];
  // The system calls expect the access time first and the modification time second. UTIME_OMIT
  // leaves a time as it is, so an entry that has only one of them does not disturb the other.
  explicit TimesPair(const DiskEntryWriter::Times& times)
      : both{times.hasAccessed ? times.accessed : timespec{0, UTIME_OMIT},
             times.hasModified ? times.modified : timespec{0, UTIME_OMIT}} {}
};

// Times are kept where they can be set; a file system that refuses them
// loses nothing of the content.
void setTimesOf(int fd, const DiskEntryWriter::Times& times) {
  if (hasTimes(times)) {
    ::futimens(fd, TimesPair(times).both);
  }
}

// Works by name, and without following the link, so the times land on the link and not on its
// target.
void setLinkTimes(int folder, const char* name, const DiskEntryWriter::Times& times) {
  if (hasTimes(times)) {
    ::utimensat(folder, name, TimesPair(times).both, AT_SYMLINK_NOFOLLOW);
  }
}

QString writeFailure(const QByteArray& name, int error) {
  return QStringLiteral("cannot write \"%1\": %2")
      .arg(QString::fromUtf8(name), QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

// The second thread: writes what a file's end handed over, sets its times
// and closes it. Bounded in files and bytes, so a burst of entries waits
// rather than holding descriptors and memory without end.
class DiskEntryWriter::Finisher final {
 public:
  struct Job {
    int fd = -1;
    QByteArray content;    // written at offset 0
    qint64 extendTo = -1;  // the size to extend the file to, if any
    Times times;
    QByteArray name;  // for the message of a failure
  };

  explicit Finisher(const Queue& queue) : m_limits(queue), m_thread([this] { run(); }) {}
  ~Finisher() { stop(); }

  // Takes over the job's descriptor and blocks while the queue is full. Fullness is tested before
  // adding, so one job can go past the byte limit: with a limit of 100 and 90 held, a job of 50
  // still enters and makes it 140.
  void push(Job job) {
    std::unique_lock lock(m_mutex);
    if (full()) {
      // The second thread takes what is queued even short of a batch.
      m_waitingForRoom = true;
      m_jobsAdded.notify_one();
      m_roomFreed.wait(lock, [this] { return !full(); });
      m_waitingForRoom = false;
    }
    m_heldBytes += job.content.size();
    m_jobs.push_back(std::move(job));
    // Woken for a batch, not for each file: a wake-up costs about what
    // finishing a small file does.
    if (m_jobs.size() == m_limits.batchFiles) {
      m_jobsAdded.notify_one();
    }
  }

  QString failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
  }

  // Relaxed order is enough because the flag is set under m_mutex after the text, and failure()
  // takes the same mutex to read it.
  bool hasFailed() const { return m_failed.load(std::memory_order_relaxed); }

  // Waits until every job is done and the thread has ended.
  void stop() {
    {
      // Under the mutex, so the thread cannot miss the change between testing its condition and
      // going to sleep.
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_jobsAdded.notify_one();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

 private:
  bool full() const {
    return m_jobs.size() >= m_limits.maxFiles || m_heldBytes >= m_limits.maxHeldBytes;
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "unpack files");
    std::deque<Job> batch;
    for (;;) {
      {
        std::unique_lock lock(m_mutex);
        m_jobsAdded.wait(lock, [this] {
          return m_stopping || m_jobs.size() >= m_limits.batchFiles ||
                 (m_waitingForRoom && !m_jobs.empty());
        });
        if (m_jobs.empty()) {
          return;  // stopping, and nothing left
        }
        // Takes the whole queue at once so the disk work runs without the lock. Room is free from
        // this moment, before anything is written, so the limits cover the queue but not the batch
        // in hand.
        batch.swap(m_jobs);
        m_heldBytes = 0;
        if (m_waitingForRoom) {
          m_roomFreed.notify_one();
        }
      }
      for (Job& job : batch) {
        finish(job);
      }
      batch.clear();
    }
  }

  void finish(const Job& job) {
    int error = 0;
    // After a failure the remaining jobs are no longer written, but their descriptors still have
    // to be closed.
    if (!hasFailed()) {
      // Content first, then size, then times, because writing or resizing would change the
      // modification time again.
      error = writeAllAt(job.fd, job.content.constData(), size_t(job.content.size()), 0);
      if (error == 0 && job.extendTo >= 0 && ::ftruncate(job.fd, off_t(job.extendTo)) != 0) {
        error = errno;
      }
      if (error == 0) {
        setTimesOf(job.fd, job.times);
      }
    }
    // close can report a write error that was put off until now. EINTR is ignored since Linux has
    // released the descriptor by then.
    if (::close(job.fd) != 0 && error == 0 && errno != EINTR) {
      error = errno;
    }
    // Keeps the first failure only.
    if (error != 0 && !hasFailed()) {
      std::lock_guard lock(m_mutex);
      m_failure = writeFailure(job.name, error);
      m_failed.store(true, std::memory_order_relaxed);
    }
  }

  const Queue m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_jobsAdded;
  std::condition_variable m_roomFreed;
  std::deque<Job> m_jobs;
  qint64 m_heldBytes = 0;
  bool m_stopping = false;
  bool m_waitingForRoom = false;
  std::atomic<bool> m_failed{false};
  QString m_failure;
  std::thread m_thread;  // last: started once the rest is set up
};

DiskEntryWriter::DiskEntryWriter(int rootFd, Queue queue) : m_root(rootFd), m_queue(queue) {}

// Resetting the finisher still writes the files already queued, as its thread ends only once the
// queue is empty. Folder times are not set here, and the root descriptor is left open for its
// owner.
DiskEntryWriter::~DiskEntryWriter() {
  if (m_file >= 0) {
    ::close(m_file);
  }
  m_finisher.reset();
  forgetOpenFolder();
}

// Success means only that nothing has failed so far; queued files may still fail.
tl::expected<void, QString> DiskEntryWriter::laterFailure() const {
  if (m_finisher && m_finisher->hasFailed()) {
    return tl::unexpected(m_finisher->failure());
  }
  return {};
}

QString DiskEntryWriter::failure(const char* what, const QList<QByteArray>& parts,
                                 int error) const {
  return QStringLiteral("cannot %1 \"%2\": %3")
      .arg(QLatin1String(what), QString::fromUtf8(joined(parts, parts.size())),
           QString::fromLocal8Bit(std::strerror(error)));
}

void DiskEntryWriter::forgetOpenFolder() {
  if (m_openFd >= 0) {
    ::close(m_openFd);
  }
  m_openFd = -1;
  m_openPath.clear();
}

// The folder the entry lies in, kept open for the entries after it.
tl::expected<int, QString> DiskEntryWriter::folderOf(const QList<QByteArray>& parts) {
  const qsizetype count = parts.size() - 1;
  // An entry directly in the root has no folder part.
  if (count <= 0) {
    return m_root;
  }
  QByteArray path = joined(parts, count);
  // Entries a/b/1 and a/b/2 in a row share one open. The descriptor stays with the writer: callers
  // must not close it, and it is valid only until the open folder is forgotten.
  if (m_openFd >= 0 && path == m_openPath) {
    return m_openFd;
  }
  forgetOpenFolder();
  // O_PATH is enough, as the descriptor only serves as the base for calls that take a name.
  int fd = openBeneath(m_root, path.constData(), O_PATH | O_DIRECTORY);
  // Only a missing folder leads to making folders. A link or a file in the path remains an error.
  if (fd < 0 && errno == ENOENT) {
    auto made = openOrMakeFolders(parts, count);
    if (!made) {
      return made;
    }
    fd = *made;
  }
  if (fd < 0) {
    return tl::unexpected(failure("open the folder of", parts, errno));
  }
  m_openFd = fd;
  m_openPath = std::move(path);
  return fd;
}

// Opens the first `count` parts step by step, making the folders that are
// missing (an archive need not list the folders its entries lie in).
tl::expected<int, QString> DiskEntryWriter::openOrMakeFolders(const QList<QByteArray>& parts,
                                                              qsizetype count) {
  // For a/b/f with a count of 2, this makes and opens a, then b inside it, closes a and returns b.
  // The root is skipped when closing because it is not this function's own.
  int at = m_root;
  for (qsizetype i = 0; i < count; ++i) {
    const char* name = parts[i].constData();
    // EEXIST is the usual case for a folder made earlier. If the name is something else, the open
    // below refuses it.
    if (::mkdirat(at, name, 0755) != 0 && errno != EEXIST) {
      const int error = errno;
      if (at != m_root) {
        ::close(at);
      }
      return tl::unexpected(failure("make the folder of", parts, error));
    }
    const int next = openBeneath(at, name, O_PATH | O_DIRECTORY);
    // Saved at once, since the close that follows may change errno.
    const int error = errno;
    if (at != m_root) {
      ::close(at);
    }
    if (next < 0) {
      return tl::unexpected(failure("open the folder of", parts, error));
    }
    at = next;
  }
  return at;
}

// What lies under `name` where an entry goes: removed, unless it is a
// folder and a folder is wanted (keep). False when it cannot be removed.
bool DiskEntryWriter::removeInTheWay(int folder, const QByteArray& name, bool forFolder,
                                     bool& keep) {
  keep = false;
  struct stat info {};
  if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name that is already gone counts as removed.
    return errno == ENOENT;
  }
  if (S_ISDIR(info.st_mode)) {
    if (forFolder) {
      keep = true;
      return true;
    }
    // Removes an empty folder only, so a folder with contents makes the entry fail instead of
    // being deleted.
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
      return false;
    }
    // It may be the folder kept open (through a name now gone): the caller
    // looks its folder up again.
    forgetOpenFolder();
    return true;
  }
  return ::unlinkat(folder, name.constData(), 0) == 0;
}

tl::expected<void, QString> DiskEntryWriter::makeFolder(const QList<QByteArray>& parts, mode_t mode,
                                                        const Times& times) {
  auto folder = folderOf(parts);
  if (!folder) {
    return tl::unexpected(folder.error());
  }
  const QByteArray& name = parts.last();
  if (::mkdirat(*folder, name.constData(), mode) != 0) {
    bool keep = false;
    // An existing folder is kept with the mode it has; a file or link under that name is removed
    // and the folder made on a second try.
    if (errno != EEXIST || !removeInTheWay(*folder, name, true, keep) ||
        (!keep && ::mkdirat(*folder, name.constData(), mode) != 0)) {
      return tl::unexpected(failure("make the folder", parts, errno));
    }
  }
  if (hasTimes(times)) {
    // Put off until finish, because entries made inside the folder later would change its
    // modification time.
    m_folderTimes.push_back({joined(parts, parts.size()), times});
  }
  return {};
}

tl::expected<void, QString> DiskEntryWriter::makeLink(const QList<QByteArray>& parts,
                                                      const QByteArray& target,
                                                      const Times& times) {
  auto folder = folderOf(parts);
  if (!folder) {
    return tl::unexpected(folder.error());
  }
  const QByteArray& name = parts.last();
  // The target is stored as given and is not resolved or checked here.
  if (::symlinkat(target.constData(), *folder, name.constData()) != 0) {
    bool keep = false;
    if (errno != EEXIST || !removeInTheWay(*folder, name, false, keep)) {
      return tl::unexpected(failure("make the link", parts, errno));
    }
    // Removing an empty folder also forgets the open one, so the earlier descriptor may be closed
    // by now.
    folder = folderOf(parts);
    if (!folder || ::symlinkat(target.constData(), *folder, name.constData()) != 0) {
      return tl::unexpected(folder ? failure("make the link", parts, errno) : folder.error());
    }
  }
  setLinkTimes(*folder, name.constData(), times);
  return {};
}

tl::expected<void, QString> DiskEntryWriter::beginFile(const QList<QByteArray>& parts, mode_t mode,
                                                       qint64 announced) {
  if (auto failed = laterFailure(); !failed) {
    return failed;
  }
  auto folder = folderOf(parts);
  if (!folder) {
    return tl::unexpected(folder.error());
  }
  // O_EXCL never opens what is already there. An existing file is unlinked and a new one made, so
  // other hard links to the old file keep their content.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const QByteArray& name = parts.last();
  m_file = ::openat(*folder, name.constData(), kFlags, mode);
  if (m_file < 0) {
    bool keep = false;
    if (errno != EEXIST || !removeInTheWay(*folder, name, false, keep)) {
      return tl::unexpected(failure("make the file", parts, errno));
    }
    folder = folderOf(parts);
    if (!folder) {
      return tl::unexpected(folder.error());
    }
    m_file = ::openat(*folder, name.constData(), kFlags, mode);
    if (m_file < 0) {
      return tl::unexpected(failure("make the file", parts, errno));
    }
  }
  m_fileName = joined(parts, parts.size());
  // The announced size only picks the starting mode; writeFile leaves memory for the disk when
  // more arrives.
  m_holding = announced <= kHeldFileBytes;
  m_held.clear();
  return {};
}

tl::expected<void, QString> DiskEntryWriter::writeHeld() {
  // Cleared before writing, so later blocks go straight to the file even if this write fails.
  m_holding = false;
  const int error = writeAllAt(m_file, m_held.constData(), size_t(m_held.size()), 0);
  m_held.clear();
  if (error != 0) {
    return tl::unexpected(writeFailure(m_fileName, error));
  }
  return {};
}

// For callers that use the descriptor themselves: what is held goes to disk first, and nothing is
// held afterwards. The writer still owns the descriptor.
tl::expected<int, QString> DiskEntryWriter::fileFd() {
  if (m_holding) {
    if (auto written = writeHeld(); !written) {
      return tl::unexpected(written.error());
    }
  }
  return m_file;
}

tl::expected<void, QString> DiskEntryWriter::writeFile(const void* data, size_t size,
                                                       qint64 offset) {
  if (m_holding) {
    // With 100 bytes held, a block at offset 100 is appended. A block at offset 4096 first sends
    // the 100 bytes to disk and is then written in its own place.
    if (offset == m_held.size() && m_held.size() + qint64(size) <= kHeldFileBytes) {
      m_held.append(static_cast<const char*>(data), qsizetype(size));
      return {};
    }
    // Out of order (a sparse entry) or larger than announced.
    if (auto written = writeHeld(); !written) {
      return written;
    }
  }
  if (const int error = writeAllAt(m_file, static_cast<const char*>(data), size, offset);
      error != 0) {
    return tl::unexpected(writeFailure(m_fileName, error));
  }
  return {};
}

tl::expected<void, QString> DiskEntryWriter::endFile(qint64 writtenEnd, qint64 size,
                                                     const Times& times) {
  // Started with the first finished file, so an archive of folders and links alone needs no second
  // thread.
  if (!m_finisher) {
    m_finisher = std::make_unique<Finisher>(m_queue);
  }
  // An entry of 10000 bytes whose data ended at 4096 is extended to 10000, the rest reading as
  // zeros. If the data reached the full size, -1 leaves the length alone.
  Finisher::Job job{m_file, m_holding ? std::move(m_held) : QByteArray(),
                    size > writtenEnd ? size : -1, times, std::move(m_fileName)};
  // The job owns the descriptor now; -1 keeps the destructor from closing it a second time.
  m_file = -1;
  m_holding = false;
  m_held = QByteArray();
  m_finisher->push(std::move(job));
  // May report an earlier file's failure, since this one has only just been queued.
  return laterFailure();
}

tl::expected<void, QString> DiskEntryWriter::finish() {
  if (m_finisher) {
    // The files must be done before the folder times are set, and stopping the thread makes the
    // failure check final.
    m_finisher->stop();
    if (auto failed = laterFailure(); !failed) {
      return failed;
    }
  }
  forgetOpenFolder();
  for (auto it = m_folderTimes.rbegin(); it != m_folderTimes.rend(); ++it) {
    // Opened for reading because futimens does not accept an O_PATH descriptor. A folder that
    // cannot be opened is passed over and only loses its times.
    const int fd = openBeneath(m_root, it->path.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      setTimesOf(fd, it->times);
      ::close(fd);
    }
  }
  m_folderTimes.clear();
  return {};
}

}  // namespace flicklet
