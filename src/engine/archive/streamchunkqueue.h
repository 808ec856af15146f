#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace flicklet {

// Bytes of the stream that are not held in memory but were written straight
// into the archive file the stream is kept in: `length` bytes at `offset`,
// all of one regular file's content, with `fileDataLeftAfter` more of that
// content following them in the stream.
struct ArchiveRange {
  qint64 offset = 0;
  qint64 length = 0;
  qint64 fileDataLeftAfter = 0;
  // Written straight into the file the consumer offered (at its place in
  // it), not into the archive file: there is nothing left to copy.
  bool inEntryFile = false;
};

// A regular file's content the consumer waits for: the file it has open
// (its descriptor and path below the consumer's root), `size` bytes long,
// with `done` of them written. Chunks it holds may carry more of them.
struct EntryOffer {
  int fd = -1;
  QByteArray path;
  qint64 done = 0;
  qint64 size = 0;
};

// The chunks of a stream on their way from the thread that receives them to
// the one that consumes them. Pushing never blocks; the producer asks
// pauseUntilDrained() whether it should stop taking more (the queue holds
// more than the high mark) and is then told through the drained handler,
// on the consumer's thread, once the consumer has brought it below the low
// mark. So memory stays near the high mark while the producer's source (a
// socket) holds the rest back. Ranges of the archive file count as their
// length, which keeps the consumer close behind the file's end (its pages
// still cached).
class StreamChunkQueue final {
 public:
  enum class Pop {
    Chunk,    // a chunk was taken
    End,      // the producer closed the queue and every chunk was taken
    Aborted,  // the producer gave up: no more chunks will come
  };

  StreamChunkQueue(qint64 highMarkBytes, qint64 lowMarkBytes);
  Q_DISABLE_COPY_MOVE(StreamChunkQueue)

  // Called on the consumer's thread with the queue's lock held (it should
  // only post a notice); never again once close() or abort() returned.
  void setDrainedHandler(std::function<void()> handler);

  // An item: a chunk in memory, or (range.length > 0) a range of the archive file.
  struct Item {
    QByteArray chunk;
    ArchiveRange range;
  };

  // Producer side.
  void push(const QByteArray& chunk);  // dropped once closed, aborted or given up
  void push(const ArchiveRange& range);
  void close();  // no more chunks; the consumer drains what is left
  void abort();  // no more chunks; what is left is dropped
  // True when the queue holds more than the high mark; the drained handler
  // then runs once it holds less than the low mark (or the consumer gives
  // up). False when the producer may go on.
  bool pauseUntilDrained();
  // Where the next `left` bytes of a regular file's content should go, asked
  // before they are read. Wait: the consumer has not taken everything yet;
  // the drained handler runs once it has (or gave up). EntryFile: into the
  // file it offered for that content (now `offer`, taken: the bytes go at
  // offer.size - left in it). Archive:
  // anywhere else (the archive file, or chunks).
  enum class Next { Wait, Archive, EntryFile };
  Next whereNext(qint64 left, EntryOffer& offer);

  // Consumer side: waits for a chunk, the end or the abort.
  Pop pop(Item& item);
  Pop pop(QByteArray& chunk);  // a queue of chunks only
  // Waits for the next item; takes it only when it is a range that `fits`.
  // While it waits with nothing queued, `offer` (if any) is on offer to the
  // producer.
  std::optional<ArchiveRange> popRangeIf(const std::function<bool(const ArchiveRange&)>& fits,
                                         const EntryOffer* offer = nullptr);
  // The consumer takes nothing more: held chunks are dropped, later pushes
  // too, and a waiting producer is released.
  void giveUp();

  qint64 heldBytes() const;

 private:
  // Runs the drained handler once if the producer listens (and clears that).
  void notifyLocked(bool& producerListens);
  void waitForItemLocked(std::unique_lock<std::mutex>& lock, const EntryOffer* offer);
  void pushItem(Item item, qint64 bytes);
  void takeFrontLocked(Item& item);

  const qint64 m_highMark;
  const qint64 m_lowMark;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Item> m_chunks;
  qint64 m_held = 0;
  bool m_closed = false;
  bool m_aborted = false;
  bool m_gaveUp = false;
  bool m_producerWaits = false;
  bool m_producerAsks = false;  // whereNext said Wait
  bool m_consumerIdle = false;  // waiting, with nothing queued
  EntryOffer m_offer;           // while idle in popRangeIf
  std::function<void()> m_drained;
};

}  // namespace flicklet
