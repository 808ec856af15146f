#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace flicklet {

// Writes small files of an archive on threads of their own while the
// entry writer reads on: making thousands of files is mostly the kernel's
// work, and it overlaps with reading the next entries. Each file is made
// relative to the current folder of the thread that constructs this (the
// staging folder), never through a link or out of it, with O_EXCL; what
// already lies under its name is replaced, as the entry writer does. The
// same name always goes to the same thread, in order, so a later entry of
// that name still wins. Missing parent folders are made (0755 with umask
// 022).
class SmallFileWriters final {
 public:
  // Files of at most this many bytes are written here.
  static constexpr qint64 kMaxFileBytes = qint64(64) * 1024;

  struct File {
    QByteArray path;  // relative, checked by the caller
    QByteArray data;
    mode_t mode = 0644;
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};  // atime, mtime
  };

  // threads: at least 1. Fails (isValid false) when the current folder
  // cannot be opened.
  explicit SmallFileWriters(int threads);
  ~SmallFileWriters();  // drops what is not yet written and waits
  SmallFileWriters(const SmallFileWriters&) = delete;
  SmallFileWriters& operator=(const SmallFileWriters&) = delete;

  bool isValid() const { return m_folder >= 0; }
  // Queues a file; waits while much is queued. False once a write failed.
  bool write(File file);
  // Waits until everything queued is written; the first failure, or empty.
  QString drain();

 private:
  struct Lane {
    std::deque<File> files;
    std::thread thread;
  };
  void run(Lane& lane);
  QString writeOne(const File& file) const;

  int m_folder = -1;
  std::vector<Lane> m_lanes;
  std::mutex m_mutex;
  std::condition_variable m_work;  // a lane has a file, or stop
  std::condition_variable m_room;  // fewer bytes queued, or a lane went idle
  qint64 m_queuedBytes = 0;
  int m_busy = 0;  // files taken and not yet written
  bool m_stop = false;
  QString m_error;
};

}  // namespace flicklet
