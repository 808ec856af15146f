#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <thread>

#include "engine/archive/archiveexpander.h"

namespace flicklet {

class StreamChunkQueue;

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

 private:
  StreamingUnpacker(const Options& options, ArchiveExpander::Staging staging);
  void run();

  Options m_options;
  ArchiveExpander::Staging m_staging;
  std::unique_ptr<StreamChunkQueue> m_queue;
  int m_archiveFd = -1;  // the archive file for reading, opened with the first range
  tl::expected<void, QString> m_result;
  bool m_resultTaken = false;
  std::thread m_worker;
};

}  // namespace flicklet
