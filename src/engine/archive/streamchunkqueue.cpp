/*
 * Passes chunks of bytes and ranges of the archive from a producer to a consumer that blocks while
 * nothing is queued. The producer is not blocked: it asks pauseUntilDrained() or whereNext() and,
 * when told to wait, goes on after the drained handler was called. close() lets the consumer take
 * what is left, abort() discards it and ends both sides, and giveUp() makes further pushes vanish.
 * One mutex guards all the state.
 */
#include "engine/archive/streamchunkqueue.h"

#include <algorithm>
#include <utility>

namespace flicklet {

StreamChunkQueue::StreamChunkQueue(qint64 highMarkBytes, qint64 lowMarkBytes)
    : m_highMark(highMarkBytes), m_lowMark(std::min(lowMarkBytes, highMarkBytes)) {}

// The handler runs on the thread that takes items or gives up, with the mutex held, so it must not
// call back into the queue: that would deadlock.
void StreamChunkQueue::setDrainedHandler(std::function<void()> handler) {
  const std::lock_guard lock(m_mutex);
  m_drained = std::move(handler);
}

void StreamChunkQueue::push(const QByteArray& chunk) {
  if (!chunk.isEmpty()) {
    pushItem(Item{chunk, {}}, chunk.size());
  }
}

void StreamChunkQueue::push(const ArchiveRange& range) {
  if (range.length > 0) {
    pushItem(Item{{}, range}, range.length);
  }
}

void StreamChunkQueue::pushItem(Item item, qint64 bytes) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_closed || m_aborted || m_gaveUp) {
      return;
    }
    m_chunks.push_back(std::move(item));
    m_held += bytes;
  }
  m_ready.notify_one();
}

void StreamChunkQueue::close() {
  {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_drained = nullptr;
  }
  m_ready.notify_all();
}

void StreamChunkQueue::abort() {
  {
    const std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_drained = nullptr;
    m_chunks.clear();
    m_held = 0;
    m_producerWaits = false;
  }
  m_ready.notify_all();
}

// With marks of 100 and 40, a producer holding 120 bytes is told to pause and is notified when a
// take leaves 39 or fewer. Check and flag share one lock, so a drain in between cannot be missed.
bool StreamChunkQueue::pauseUntilDrained() {
  const std::lock_guard lock(m_mutex);
  if (m_gaveUp || m_aborted || m_held <= m_highMark) {
    return false;
  }
  m_producerWaits = true;
  return true;
}

void StreamChunkQueue::notifyLocked(bool& producerListens) {
  if (!producerListens) {
    return;
  }
  // Cleared first, so each wait or question gets at most one notice.
  producerListens = false;
  // Under the lock, so a producer that closes or aborts the queue knows no
  // notice is under way once that returns.
  if (m_drained) {
    m_drained();
  }
}

void StreamChunkQueue::takeFrontLocked(Item& item) {
  item = std::move(m_chunks.front());
  m_chunks.pop_front();
  // Has to subtract exactly what pushItem added: the length for a range, the size for a chunk.
  m_held -= item.range.length > 0 ? item.range.length : item.chunk.size();
  if (m_held < m_lowMark) {
    notifyLocked(m_producerWaits);
  }
}

StreamChunkQueue::Next StreamChunkQueue::whereNext(qint64 left, EntryOffer& offer) {
  const std::lock_guard lock(m_mutex);
  if (m_gaveUp || m_aborted || m_closed) {
    return Next::Archive;
  }
  // Idle with something queued: it has not woken for it yet.
  if (!m_consumerIdle || !m_chunks.empty()) {
    m_producerAsks = true;
    return Next::Wait;
  }
  // size - left is where the next content starts in the entry, and it may not lie before what is
  // done. With size 100 and left 40 it starts at 60: done 50 passes, done 70 sends the content to
  // the archive.
  if (m_offer.fd < 0 || left <= 0 || m_offer.size - left < m_offer.done) {
    return Next::Archive;
  }
  // Taking the offer empties it, so it is granted once.
  offer = std::exchange(m_offer, EntryOffer{});
  return Next::EntryFile;
}

// Waits for an item, the end or the abort. A producer that asked where the
// next content goes hears once everything queued is taken.
void StreamChunkQueue::waitForItemLocked(std::unique_lock<std::mutex>& lock,
                                         const EntryOffer* offer) {
  const auto ready = [this] { return m_aborted || !m_chunks.empty() || m_closed; };
  if (ready()) {
    return;
  }
  // Idle and the offer are set before the notice, so a producer asking again finds them.
  m_consumerIdle = true;
  if (offer != nullptr) {
    m_offer = *offer;
  }
  notifyLocked(m_producerAsks);
  m_ready.wait(lock, ready);
  m_consumerIdle = false;
  // The offer holds only while the consumer sleeps; once awake it may use the file itself.
  m_offer = EntryOffer{};
}

StreamChunkQueue::Pop StreamChunkQueue::pop(Item& item) {
  std::unique_lock lock(m_mutex);
  waitForItemLocked(lock, nullptr);
  if (m_aborted) {
    return Pop::Aborted;
  }
  if (m_chunks.empty()) {
    return Pop::End;
  }
  takeFrontLocked(item);
  return Pop::Chunk;
}

StreamChunkQueue::Pop StreamChunkQueue::pop(QByteArray& chunk) {
  Item item;
  const Pop popped = pop(item);
  chunk = std::move(item.chunk);
  return popped;
}

std::optional<ArchiveRange> StreamChunkQueue::popRangeIf(
    const std::function<bool(const ArchiveRange&)>& fits, const EntryOffer* offer) {
  std::unique_lock lock(m_mutex);
  waitForItemLocked(lock, offer);
  // An empty result can mean abort, end, a chunk of bytes or a range that does not fit. The item
  // stays in front, so pop() can tell which. fits runs under the lock and must not use the queue.
  if (m_aborted || m_chunks.empty() || m_chunks.front().range.length <= 0 ||
      !fits(m_chunks.front().range)) {
    return std::nullopt;
  }
  Item item;
  takeFrontLocked(item);
  return item.range;
}

void StreamChunkQueue::giveUp() {
  const std::lock_guard lock(m_mutex);
  m_gaveUp = true;
  m_chunks.clear();
  m_held = 0;
  // One notice for a producer waiting for room or for an answer.
  m_producerWaits = m_producerWaits || std::exchange(m_producerAsks, false);
  // Both reasons to wait were merged into one flag, so the handler is called once even if both
  // were set.
  notifyLocked(m_producerWaits);
}

qint64 StreamChunkQueue::heldBytes() const {
  const std::lock_guard lock(m_mutex);
  return m_held;
}

}  // namespace flicklet
