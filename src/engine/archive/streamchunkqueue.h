#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace flicklet {

// The chunks of a stream on their way from the thread that receives them to
// the one that consumes them. Pushing never blocks; the producer asks
// pauseUntilDrained() whether it should stop taking more (the queue holds
// more than the high mark) and is then told through the drained handler,
// on the consumer's thread, once the consumer has brought it below the low
// mark. So memory stays near the high mark while the producer's source (a
// socket) holds the rest back.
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

  // Producer side.
  void push(const QByteArray& chunk);  // dropped once closed, aborted or given up
  void close();                        // no more chunks; the consumer drains what is left
  void abort();                        // no more chunks; what is left is dropped
  // True when the queue holds more than the high mark; the drained handler
  // then runs once it holds less than the low mark (or the consumer gives
  // up). False when the producer may go on.
  bool pauseUntilDrained();

  // Consumer side: waits for a chunk, the end or the abort.
  Pop pop(QByteArray& chunk);
  // The consumer takes nothing more: held chunks are dropped, later pushes
  // too, and a waiting producer is released.
  void giveUp();

  qint64 heldBytes() const;

 private:
  void notifyDrainedLocked();

  const qint64 m_highMark;
  const qint64 m_lowMark;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<QByteArray> m_chunks;
  qint64 m_held = 0;
  bool m_closed = false;
  bool m_aborted = false;
  bool m_gaveUp = false;
  bool m_producerWaits = false;
  std::function<void()> m_drained;
};

}  // namespace flicklet
