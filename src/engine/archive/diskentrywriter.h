#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>
#include <time.h>

#include <tl/expected.hpp>

#include <memory>
#include <vector>

namespace flicklet {

// Opens path below root, through no link and never above it (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS); O_CLOEXEC
// is added. -1 with errno when it cannot.
int openBeneath(int root, const char* path, int flags);

// Writes the entries of an archive below one folder. Every folder on an
// entry's way is opened beneath the root and through no link (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) and the entry itself is made by
// name in it, new and never followed (O_CREAT | O_EXCL, O_NOFOLLOW), so
// nothing is ever written outside the root or through a link, whatever the
// archive made before. Something already there under an entry's name is
// replaced the way tar does (a file or link by anything, an empty folder by
// a non-folder); a folder entry over a folder keeps it. Folders' times are
// set at the end, after what was written into them. One per unpack, on one
// thread: the folder an entry lies in stays open for the next entry, which
// is what a tar stream of a folder mostly is.
//
// Making a file is the part the kernel serialises (the folder's lock), so
// that stays on the calling thread; a small file's content, its times and
// its close go to a second thread, which does them while the next files
// are made. Its failures are reported by the calls after them and by
// finish().
class DiskEntryWriter final {
 public:
  struct Times {
    bool hasModified = false;
    timespec modified{};
    bool hasAccessed = false;
    timespec accessed{};
  };

  // What the second thread may have queued: it is woken for a batch of
  // files, and the calling thread waits while the queue is full.
  struct Queue {
    size_t batchFiles = 64;
    size_t maxFiles = 1024;
    qint64 maxHeldBytes = qint64(8) * 1024 * 1024;
  };

  // rootFd is borrowed and must stay open while the writer lives.
  explicit DiskEntryWriter(int rootFd, Queue queue);
  explicit DiskEntryWriter(int rootFd) : DiskEntryWriter(rootFd, Queue{}) {}
  ~DiskEntryWriter();
  DiskEntryWriter(const DiskEntryWriter&) = delete;
  DiskEntryWriter& operator=(const DiskEntryWriter&) = delete;

  // `parts` are an entry's path components below the root: not empty, none
  // of them empty, "." or "..". Folders on the way are made as needed.
  tl::expected<void, QString> makeFolder(const QList<QByteArray>& parts, mode_t mode,
                                         const Times& times);
  tl::expected<void, QString> makeLink(const QList<QByteArray>& parts, const QByteArray& target,
                                       const Times& times);
  // A regular file of the size the archive announces, then its content at
  // offsets, then its end: the size it is extended to (holes at its end)
  // and its times.
  tl::expected<void, QString> beginFile(const QList<QByteArray>& parts, mode_t mode,
                                        qint64 announced);
  // The open file, for content written around the writer; what the writer
  // holds of it is written first.
  tl::expected<int, QString> fileFd();
  // The open file's path below the root.
  const QByteArray& fileName() const { return m_fileName; }
  tl::expected<void, QString> writeFile(const void* data, size_t size, qint64 offset);
  tl::expected<void, QString> endFile(qint64 writtenEnd, qint64 size, const Times& times);
  // Waits for every file to be written, then sets the folders' times; what
  // can no longer be found as a folder is passed over.
  tl::expected<void, QString> finish();

  // Content up to this size is held and written on the second thread.
  static constexpr qint64 kHeldFileBytes = 64 * 1024;

  class Finisher;

 private:
  tl::expected<int, QString> folderOf(const QList<QByteArray>& parts);
  tl::expected<int, QString> openOrMakeFolders(const QList<QByteArray>& parts, qsizetype count);
  bool removeInTheWay(int folder, const QByteArray& name, bool forFolder, bool& keep);
  void forgetOpenFolder();
  QString failure(const char* what, const QList<QByteArray>& parts, int error) const;
  tl::expected<void, QString> writeHeld();
  tl::expected<void, QString> laterFailure() const;

  struct FolderTimes {
    QByteArray path;
    Times times;
  };

  int m_root;
  QByteArray m_openPath;  // the folder kept open, relative to the root
  int m_openFd = -1;
  int m_file = -1;
  QByteArray m_fileName;
  bool m_holding = false;  // the file's content so far is in m_held
  QByteArray m_held;
  Queue m_queue;
  std::unique_ptr<Finisher> m_finisher;
  std::vector<FolderTimes> m_folderTimes;
};

}  // namespace flicklet
