#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <sys/types.h>

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/archive/archiveexpander.h"
#include "engine/archive/streamchunkqueue.h"

namespace flicklet {

// Unpacks a tar stream while it arrives: the receiving (main) thread feeds
// the chunks, a worker thread of its own reads them through libarchive and
// writes the entries with ArchiveExpander's entry writer into a fresh
// staging folder. Large files' content may instead be fed as ranges of the
// archive file the receiver writes the stream to; the worker copies those
// from file to file in the kernel. The staged items are placed into the save folder by
// ArchiveExpander::placeStagedItems once the stream is complete. Memory is
// bounded: above the high mark the producer is asked to pause and is told
// (on the context object's thread) when to go on.
//
// Not a QObject, so the last owner may be a pool thread: destroying it
// stops the worker (at its next chunk or entry), waits for it and removes
// the staging folder unless the result was taken.
class StreamingUnpacker final {
 public:
  static constexpr qint64 kDefaultHighMarkBytes = qint64(16) * 1024 * 1024;
  static constexpr qint64 kDefaultLowMarkBytes = qint64(8) * 1024 * 1024;

  struct Options {
    ArchiveExpander::Limits limits;
    // The folder the staging folder is made in (the receive's own staging
    // folder in the save folder).
    std::shared_ptr<const FolderDescriptor> stagingParent;
    qint64 highMarkBytes = kDefaultHighMarkBytes;
    qint64 lowMarkBytes = kDefaultLowMarkBytes;
    // Test seam: runs on the worker each time it takes a chunk.
    std::function<void()> chunkTaken;
  };

  // Makes the staging folder and starts the worker. drained runs on the
  // context's thread after pauseRequested() said yes, never after
  // finishInput() or abandon(); the context must outlive the unpacker or
  // one of those calls.
  static tl::expected<std::unique_ptr<StreamingUnpacker>, QString> start(
      const Options& options, QObject* context, std::function<void()> drained);

  ~StreamingUnpacker();
  Q_DISABLE_COPY_MOVE(StreamingUnpacker)

  // Receiving thread.
  void feed(const QByteArray& chunk);
  // The next `length` bytes of the stream, all of one regular file's
  // content with fileDataLeftAfter more of it to follow, were written to
  // archiveFd (the same file every time) at offset.
  void feedFromArchive(int archiveFd, qint64 offset, qint64 length, qint64 fileDataLeftAfter);
  // Where the next `left` bytes of a regular file's content, at offset in
  // the stream, should be read to (asked before they are). Wait: ask again
  // once drained runs. EntryFile: into fd (the caller's to close, and to
  // keep open while anything still writes to it), the entry's own file
  // opened again at the content's place; what was written there then goes
  // through feedFromEntryFile, and the archive file keeps a hole where it
  // lies. Archive: as before.
  using Next = StreamChunkQueue::Next;
  Next whereNext(int archiveFd, qint64 offset, qint64 left, int& fd);
  // The next `length` bytes of the stream, at offset in it, were written
  // into the file whereNext gave, in order.
  void feedFromEntryFile(qint64 offset, qint64 length, qint64 fileDataLeftAfter);
  // True when the producer should stop reading until drained runs.
  bool pauseRequested();
  // The stream is complete; the worker finishes what it holds.
  void finishInput();
  // Stops the worker without a result; nothing it made is kept.
  void abandon();
  qint64 heldBytes() const;

  // Waits for the worker (blocking: a pool thread only). The staging folder
  // holding the unpacked items, now the caller's to place and remove; or
  // why unpacking failed (the staging folder is then gone).
  tl::expected<ArchiveExpander::Staging, QString> takeResult();

  QString stagingFolder() const { return m_staging.path(); }

  // After a failed unpack (takeResult does it when the worker failed):
  // copies the content that went straight into the entries' files, found
  // below staged, back into the archive file's holes.
  void putEntryContentBack(const FolderDescriptor& staged);
  // False when that failed: the archive file is not worth keeping.
  bool archiveIsWhole() const { return m_archiveWhole; }

 private:
  StreamingUnpacker(const Options& options, ArchiveExpander::Staging staging);
  void run();
  bool openArchive(int archiveFd);
  bool holdsEntryContent() const;

  // Content written straight into an entry's file: where it lies in the
  // file (path below the staging folder) and in the stream.
  struct EntryContent {
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 fileOffset = 0;
    qint64 archiveOffset = 0;
    qint64 length = 0;
  };
  tl::expected<void, QString> putBack(const FolderDescriptor& staged,
                                      const EntryContent& content) const;

  Options m_options;
  ArchiveExpander::Staging m_staging;
  std::unique_ptr<StreamChunkQueue> m_queue;
  int m_archiveFd = -1;  // the archive file (to read and repair), opened with the first range
  mutable std::mutex m_entryContentMutex;
  std::vector<EntryContent> m_entryContent;
  bool m_archiveWhole = true;
  tl::expected<void, QString> m_result;
  bool m_resultTaken = false;
  std::thread m_worker;
};

}  // namespace flicklet
