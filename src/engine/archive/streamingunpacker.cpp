#include "engine/archive/streamingunpacker.h"

#include <QDir>
#include <QFile>

#include <archive.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/archive/streamchunkqueue.h"
#include "platform/logging.h"

namespace flicklet {

namespace {

// What libarchive's callbacks work from: the chunk handed out last stays
// alive until the next call. Ranges of the archive file are copied file to
// file when the entry writer asks for them, read into memory otherwise.
class ReadSource final : public ArchiveExpander::FileDataInFile {
 public:
  ReadSource(StreamChunkQueue* queue, const std::function<void()>* chunkTaken, const int* archiveFd)
      : m_queue(queue), m_chunkTaken(chunkTaken), m_archiveFd(archiveFd) {}

  la_ssize_t read(struct archive* reader, const void** buffer) {
    StreamChunkQueue::Item item;
    switch (m_queue->pop(item)) {
      case StreamChunkQueue::Pop::Chunk:
        taken();
        if (item.range.length > 0) {
          return readRange(reader, item.range, buffer);
        }
        m_current = std::move(item.chunk);
        *buffer = m_current.constData();
        return m_current.size();
      case StreamChunkQueue::Pop::End:
        *buffer = nullptr;
        return 0;
      case StreamChunkQueue::Pop::Aborted:
        break;
    }
    archive_set_error(reader, ECANCELED, "the stream was abandoned");
    return -1;
  }

  // The reader passes what was copied around it as if skipped.
  la_int64_t skip(la_int64_t request) {
    const qint64 skipped = std::min<qint64>(request, m_ahead);
    m_ahead -= skipped;
    return skipped;
  }

  qint64 takeNext(qint64 done, qint64 size) override {
    const auto range = m_queue->popRangeIf([done, size](const ArchiveRange& r) {
      return done + r.length + r.fileDataLeftAfter == size;
    });
    if (!range) {
      return 0;
    }
    taken();
    m_taken = *range;
    m_ahead += range->length;
    return range->length;
  }

  tl::expected<void, QString> copyTakenTo(int fd, qint64 offset) override {
    loff_t from = m_taken.offset;
    loff_t to = offset;
    qint64 left = m_taken.length;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(*m_archiveFd, &from, fd, &to, size_t(left), 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        return copyThroughMemory(from, fd, to, left);
      }
      if (n <= 0) {
        return tl::unexpected(QStringLiteral("cannot copy from the archive file: %1")
                                  .arg(n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                             : QStringLiteral("it ended early")));
      }
      left -= n;
    }
    return {};
  }

  qint64 takenAheadOfTheReader() const override { return m_ahead; }

 private:
  void taken() const {
    if (*m_chunkTaken) {
      (*m_chunkTaken)();
    }
  }

  la_ssize_t readRange(struct archive* reader, const ArchiveRange& range, const void** buffer) {
    m_current.resize(range.length);
    qint64 got = 0;
    while (got < range.length) {
      const ssize_t n = ::pread(*m_archiveFd, m_current.data() + got, size_t(range.length - got),
                                range.offset + got);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        archive_set_error(reader, n < 0 ? errno : EIO, "cannot read the archive file");
        return -1;
      }
      got += n;
    }
    *buffer = m_current.constData();
    return m_current.size();
  }

  // Where the kernel copies no file to file (another file system, ...).
  tl::expected<void, QString> copyThroughMemory(loff_t from, int fd, loff_t to, qint64 left) {
    QByteArray buffer(qsizetype(std::min<qint64>(left, qint64(1024) * 1024)), Qt::Uninitialized);
    while (left > 0) {
      const ssize_t n =
          ::pread(*m_archiveFd, buffer.data(), size_t(std::min<qint64>(left, buffer.size())), from);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return tl::unexpected(QStringLiteral("cannot read the archive file"));
      }
      for (ssize_t written = 0; written < n;) {
        const ssize_t w =
            ::pwrite(fd, buffer.constData() + written, size_t(n - written), to + written);
        if (w < 0 && errno == EINTR) {
          continue;
        }
        if (w <= 0) {
          return tl::unexpected(QStringLiteral("cannot write data: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        written += w;
      }
      from += n;
      to += n;
      left -= n;
    }
    return {};
  }

  StreamChunkQueue* m_queue;
  const std::function<void()>* m_chunkTaken;
  const int* m_archiveFd;
  QByteArray m_current;
  ArchiveRange m_taken;
  qint64 m_ahead = 0;  // copied around the reader, not yet skipped by it
};

la_ssize_t readChunk(struct archive* reader, void* data, const void** buffer) {
  return static_cast<ReadSource*>(data)->read(reader, buffer);
}

la_int64_t skipChunk(struct archive* /*reader*/, void* data, la_int64_t request) {
  return static_cast<ReadSource*>(data)->skip(request);
}

}  // namespace

StreamingUnpacker::StreamingUnpacker(const Options& options, ArchiveExpander::Staging staging)
    : m_options(options),
      m_staging(std::move(staging)),
      m_queue(std::make_unique<StreamChunkQueue>(options.highMarkBytes, options.lowMarkBytes)) {}

tl::expected<std::unique_ptr<StreamingUnpacker>, QString> StreamingUnpacker::start(
    const Options& options, QObject* context, std::function<void()> drained) {
  auto staging = ArchiveExpander::makeStagingFolder(options.stagingParent);
  if (!staging) {
    return tl::unexpected(staging.error());
  }
  std::unique_ptr<StreamingUnpacker> unpacker(new StreamingUnpacker(options, *staging));
  // Posted to the context's thread; dropped there when the context is gone.
  QPointer<QObject> guard(context);
  unpacker->m_queue->setDrainedHandler([guard, drained = std::move(drained)] {
    if (QObject* target = guard.data(); target != nullptr && drained) {
      QMetaObject::invokeMethod(
          target,
          [guard, drained] {
            if (guard != nullptr) {
              drained();
            }
          },
          Qt::QueuedConnection);
    }
  });
  unpacker->m_worker = std::thread([raw = unpacker.get()] { raw->run(); });
  return unpacker;
}

StreamingUnpacker::~StreamingUnpacker() {
  if (m_worker.joinable()) {
    m_queue->abort();
    m_worker.join();
  }
  if (!m_resultTaken) {
    m_staging.remove();
  }
  if (m_archiveFd >= 0) {
    ::close(m_archiveFd);
  }
}

void StreamingUnpacker::run() {
  ::pthread_setname_np(::pthread_self(), "stream unpack");
  m_result = ArchiveExpander::enterFolderOnThisThread(*m_staging.folder);
  if (m_result) {
    ReadSource source(m_queue.get(), &m_options.chunkTaken, &m_archiveFd);
    const auto extracted = ArchiveExpander::extractEntries(
        [&source](struct archive* reader) {
          archive_read_set_callback_data(reader, &source);
          archive_read_set_read_callback(reader, readChunk);
          archive_read_set_skip_callback(reader, skipChunk);
          return archive_read_open1(reader);
        },
        m_options.limits, &source);
    if (extracted) {
      m_staging.mayHoldLinks = extracted->madeLinks;
    } else {
      m_result = tl::unexpected(extracted.error());
    }
  }
  // Nothing more is taken: a producer waiting for room is let go, and the
  // rest of the stream only goes to the archive file.
  m_queue->giveUp();
  if (!m_result) {
    // A refused stream (a cap reached) gives its space back at once.
    m_staging.remove();
  }
}

void StreamingUnpacker::feed(const QByteArray& chunk) {
  m_queue->push(chunk);
}

void StreamingUnpacker::feedFromArchive(int archiveFd, qint64 offset, qint64 length,
                                        qint64 fileDataLeftAfter) {
  if (m_archiveFd < 0) {
    // The receiver's own descriptor may be write-only: the same file opened
    // again for reading. Read by the worker only after a range is queued
    // (the queue's lock orders the two).
    m_archiveFd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(archiveFd)).constData(),
                         O_RDONLY | O_CLOEXEC);
    if (m_archiveFd < 0) {
      m_queue->abort();  // the worker can no longer follow the stream
      return;
    }
  }
  m_queue->push(ArchiveRange{offset, length, fileDataLeftAfter});
}

bool StreamingUnpacker::pauseRequested() {
  return m_queue->pauseUntilDrained();
}

void StreamingUnpacker::finishInput() {
  m_queue->close();
}

void StreamingUnpacker::abandon() {
  m_queue->abort();
}

qint64 StreamingUnpacker::heldBytes() const {
  return m_queue->heldBytes();
}

tl::expected<ArchiveExpander::Staging, QString> StreamingUnpacker::takeResult() {
  if (m_worker.joinable()) {
    m_worker.join();
  }
  if (!m_result) {
    m_staging.remove();
    m_resultTaken = true;
    return tl::unexpected(m_result.error());
  }
  m_resultTaken = true;
  return m_staging;
}

}  // namespace flicklet
