#include "engine/archive/streamingunpacker.h"

#include <QDir>
#include <QFile>

#include <archive.h>
#include <pthread.h>

#include "engine/archive/streamchunkqueue.h"
#include "platform/logging.h"

namespace flicklet {

namespace {

// What libarchive's read callback works from: the chunk it handed out last
// stays alive until the next call.
struct ReadSource {
  StreamChunkQueue* queue = nullptr;
  const std::function<void()>* chunkTaken = nullptr;
  QByteArray current;
};

la_ssize_t readChunk(struct archive* reader, void* data, const void** buffer) {
  auto* source = static_cast<ReadSource*>(data);
  switch (source->queue->pop(source->current)) {
    case StreamChunkQueue::Pop::Chunk:
      if (*source->chunkTaken) {
        (*source->chunkTaken)();
      }
      *buffer = source->current.constData();
      return source->current.size();
    case StreamChunkQueue::Pop::End:
      *buffer = nullptr;
      return 0;
    case StreamChunkQueue::Pop::Aborted:
      break;
  }
  archive_set_error(reader, ECANCELED, "the stream was abandoned");
  return -1;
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
}

void StreamingUnpacker::run() {
  ::pthread_setname_np(::pthread_self(), "stream unpack");
  m_result = ArchiveExpander::enterFolderOnThisThread(*m_staging.folder);
  if (m_result) {
    ReadSource source{m_queue.get(), &m_options.chunkTaken, {}};
    m_result = ArchiveExpander::extractEntries(
        [&source](struct archive* reader) {
          return archive_read_open(reader, &source, nullptr, readChunk, nullptr);
        },
        m_options.limits);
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
