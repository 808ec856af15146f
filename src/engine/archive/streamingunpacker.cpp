#include "engine/archive/streamingunpacker.h"

#include <QDir>
#include <QFile>

#include <archive.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "engine/archive/diskentrywriter.h"
#include "engine/archive/streamchunkqueue.h"
#include "platform/logging.h"
#include "platform/pipefilewriter.h"

namespace flicklet {

namespace {

// Copies length bytes from one file to another at the offsets given, in the
// kernel where it can, through memory where it cannot (another file system).
tl::expected<void, QString> copyRange(int from, loff_t fromOffset, int to, loff_t toOffset,
                                      qint64 length) {
  bool inKernel = true;
  QByteArray buffer;
  while (length > 0) {
    ssize_t n = -1;
    if (inKernel) {
      n = ::copy_file_range(from, &fromOffset, to, &toOffset, size_t(length), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        inKernel = false;
        continue;
      }
    } else {
      if (buffer.isEmpty()) {
        buffer.resize(qsizetype(std::min<qint64>(length, qint64(1024) * 1024)));
      }
      n = ::pread(from, buffer.data(), size_t(std::min<qint64>(length, buffer.size())), fromOffset);
      if (n > 0) {
        if (const int error = writeAllAt(to, buffer.constData(), size_t(n), toOffset); error != 0) {
          return tl::unexpected(QStringLiteral("cannot write data: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        fromOffset += n;
        toOffset += n;
      }
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return tl::unexpected(QStringLiteral("cannot copy: %1")
                                .arg(n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                           : QStringLiteral("the file ended early")));
    }
    length -= n;
  }
  return {};
}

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
        if (item.range.length > 0 && item.range.inEntryFile) {
          // Content the reader would take for bytes it has not reached
          // (the stream's sizes disagree with it): nothing to read it from.
          archive_set_error(reader, EINVAL, "content out of place");
          return -1;
        }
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

  qint64 takeNext(qint64 done, qint64 size, int fd, const QByteArray& path) override {
    const EntryOffer offer{fd, path, done, size};
    const auto range = m_queue->popRangeIf(
        [done, size](const ArchiveRange& r) {
          return done + r.length + r.fileDataLeftAfter == size;
        },
        fd >= 0 ? &offer : nullptr);
    if (!range) {
      return 0;
    }
    taken();
    m_taken = *range;
    m_ahead += range->length;
    if (range->inEntryFile) {
      m_intoEntryFiles += range->length;
    }
    return range->length;
  }

  tl::expected<void, QString> copyTakenTo(int fd, qint64 offset) override {
    if (m_taken.inEntryFile) {
      return {};  // the producer wrote them there, in order
    }
    return copyRange(*m_archiveFd, m_taken.offset, fd, offset, m_taken.length)
        .map_error(
            [](const QString& why) { return QStringLiteral("from the archive file, ") + why; });
  }

  qint64 takenAheadOfTheReader() const override { return m_ahead; }
  qint64 takenIntoEntryFiles() const override { return m_intoEntryFiles; }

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

  StreamChunkQueue* m_queue;
  const std::function<void()>* m_chunkTaken;
  const int* m_archiveFd;
  QByteArray m_current;
  ArchiveRange m_taken;
  qint64 m_ahead = 0;  // copied around the reader, not yet skipped by it
  qint64 m_intoEntryFiles = 0;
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
  if (!m_result && !holdsEntryContent()) {
    // A refused stream (a cap reached) gives its space back at once; content
    // written straight into the entries' files waits for the archive file's
    // repair, once the stream is complete.
    m_staging.remove();
  }
}

void StreamingUnpacker::feed(const QByteArray& chunk) {
  m_queue->push(chunk);
}

namespace {

int reopen(int fd, int flags) {
  return ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                flags | O_CLOEXEC);
}

}  // namespace

bool StreamingUnpacker::openArchive(int archiveFd) {
  if (m_archiveFd < 0) {
    // The receiver's own descriptor may be write-only: the same file opened
    // again, to read from and to repair. Used by the worker only after a
    // range is queued (the queue's lock orders the two).
    m_archiveFd = reopen(archiveFd, O_RDWR);
  }
  return m_archiveFd >= 0;
}

void StreamingUnpacker::feedFromArchive(int archiveFd, qint64 offset, qint64 length,
                                        qint64 fileDataLeftAfter) {
  if (!openArchive(archiveFd)) {
    m_queue->abort();  // the worker can no longer follow the stream
    return;
  }
  m_queue->push(ArchiveRange{offset, length, fileDataLeftAfter});
}

StreamingUnpacker::Next StreamingUnpacker::whereNext(int archiveFd, qint64 offset, qint64 left,
                                                     int& fd) {
  fd = -1;
  const std::lock_guard lock(m_entryContentMutex);
  EntryOffer offer;
  if (const Next next = m_queue->whereNext(left, offer); next != Next::EntryFile) {
    return next;
  }
  // The worker waits with the file open until the content's first range
  // comes, so its descriptor is good for opening the file again here.
  if (!openArchive(archiveFd)) {
    return Next::Archive;
  }
  // Past what the worker holds of the content in chunks.
  const qint64 at = offer.size - left;
  fd = reopen(offer.fd, O_WRONLY);
  if (fd < 0 || ::lseek(fd, off_t(at), SEEK_SET) != off_t(at)) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    return Next::Archive;  // it takes ranges of the archive file just as well
  }
  // Which file it is: another entry of the same name may replace it.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    fd = -1;
    return Next::Archive;
  }
  m_entryContent.push_back({std::move(offer.path), info.st_dev, info.st_ino, at, offset, 0});
  return Next::EntryFile;
}

void StreamingUnpacker::feedFromEntryFile(qint64 offset, qint64 length, qint64 fileDataLeftAfter) {
  {
    const std::lock_guard lock(m_entryContentMutex);
    if (!m_entryContent.empty()) {
      EntryContent& last = m_entryContent.back();
      if (last.archiveOffset + last.length == offset) {
        last.length += length;
      }
    }
  }
  m_queue->push(ArchiveRange{offset, length, fileDataLeftAfter, true});
}

bool StreamingUnpacker::holdsEntryContent() const {
  const std::lock_guard lock(m_entryContentMutex);
  return !m_entryContent.empty();
}

namespace {

// Removes every file below staged (a private folder of ours; no link is
// followed) but those in keep.
void removeFilesBut(const FolderDescriptor& staged, const std::set<std::pair<dev_t, ino_t>>& keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fs::path(QFile::encodeName(staged.path()).toStdString()),
                                           fs::directory_options::none, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
        keep.count({info.st_dev, info.st_ino}) == 0) {
      ::unlink(it->path().c_str());
    }
  }
}

}  // namespace

tl::expected<void, QString> StreamingUnpacker::putBack(const FolderDescriptor& staged,
                                                       const EntryContent& content) const {
  // Read-write to give its room back as it goes (a file made read-only can
  // only be read).
  bool shrinks = true;
  int file = openBeneath(staged.fd(), content.path.constData(), O_RDWR);
  if (file < 0 && errno == EACCES) {
    shrinks = false;
    file = openBeneath(staged.fd(), content.path.constData(), O_RDONLY);
  }
  if (file < 0) {
    return tl::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
  }
  struct stat info {};
  tl::expected<void, QString> copied;
  if (::fstat(file, &info) != 0 || info.st_dev != content.device || info.st_ino != content.inode ||
      info.st_size != content.fileOffset + content.length) {
    copied = tl::unexpected(QStringLiteral("it was replaced"));
  }
  // From the end, a piece at a time, the file cut short behind each: the
  // two together take little more room than the content once.
  constexpr qint64 kPiece = qint64(4) * 1024 * 1024;
  for (qint64 left = content.length; copied && left > 0;) {
    const qint64 piece = std::min(left, kPiece);
    left -= piece;
    struct statvfs room {};
    if (::fstatvfs(m_archiveFd, &room) != 0 ||
        qint64(room.f_bavail) * qint64(room.f_frsize) < piece) {
      copied = tl::unexpected(QStringLiteral("not enough free space"));  // rather than fill it
      break;
    }
    copied = copyRange(file, content.fileOffset + left, m_archiveFd, content.archiveOffset + left,
                       piece);
    if (copied && shrinks) {
      ::ftruncate(file, off_t(content.fileOffset + left));
    }
  }
  ::close(file);
  return copied;
}

void StreamingUnpacker::putEntryContentBack(const FolderDescriptor& staged) {
  const std::lock_guard lock(m_entryContentMutex);
  // The archive file takes the room it would have taken had it been
  // written whole: the other staged files go first (the unpack may have
  // stopped for want of room).
  std::set<std::pair<dev_t, ino_t>> keep;
  for (const EntryContent& content : m_entryContent) {
    keep.insert({content.device, content.inode});
  }
  removeFilesBut(staged, keep);
  for (const EntryContent& content : m_entryContent) {
    if (content.length == 0) {
      continue;
    }
    const auto copied = putBack(staged, content);
    if (!copied) {
      qCWarning(lcEngine).noquote() << "cannot put" << QString::fromUtf8(content.path)
                                    << "back into the archive file:" << copied.error();
      m_archiveWhole = false;
      break;
    }
  }
  m_entryContent.clear();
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
    if (holdsEntryContent() && m_staging.folder) {
      putEntryContentBack(*m_staging.folder);
    }
    m_staging.remove();
    m_resultTaken = true;
    return tl::unexpected(m_result.error());
  }
  m_resultTaken = true;
  return m_staging;
}

}  // namespace flicklet
