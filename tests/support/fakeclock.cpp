/*
 * Runs timers against a simulated time, counted in milliseconds from a start date. startTimer()
 * adds an entry to m_entries and hands back a timer sharing it; stopping the timer just clears the
 * entry's active flag, and advance() drops such entries later. advance() picks the earliest due
 * entry under the lock, moves the time to it, releases the lock and runs the callback, until
 * nothing more is due by the target.
 */
#include "fakeclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace flicklet::test {

struct FakeClock::Entry {
  // On the same scale as m_nowMs: simulated milliseconds since m_start.
  qint64 dueMs = 0;
  qint64 intervalMs = 0;
  quint64 sequence = 0;  // breaks ties between timers due at the same moment
  bool repeats = false;
  std::atomic<bool> active{true};  // a timer may be stopped from any thread
  Clock::Callback callback;
};

namespace {

class FakeClockTimer final : public ClockTimer {
 public:
  explicit FakeClockTimer(std::shared_ptr<FakeClock::Entry> entry) : m_entry(std::move(entry)) {}
  ~FakeClockTimer() override { stop(); }
  FakeClockTimer(const FakeClockTimer&) = delete;
  FakeClockTimer& operator=(const FakeClockTimer&) = delete;

  // Takes no lock and touches just the shared entry, so it works inside a callback and even after
  // the clock is gone.
  void stop() override { m_entry->active = false; }
  bool isActive() const override { return m_entry->active; }

 private:
  std::shared_ptr<FakeClock::Entry> m_entry;
};

}  // namespace

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
  const std::lock_guard lock(m_mutex);
  return m_start.addMSecs(m_nowMs);
}

qint64 FakeClock::monotonicMs() const {
  const std::lock_guard lock(m_mutex);
  return m_nowMs;
}

std::unique_ptr<ClockTimer> FakeClock::startTimer(std::chrono::milliseconds interval, bool repeats,
                                                  Callback callback) {
  auto entry = std::make_shared<Entry>();
  const std::lock_guard lock(m_mutex);
  // A repeating timer of 0 ms would stay due at one moment and keep advance() going until its
  // limit; a negative one-shot interval becomes 0.
  entry->intervalMs = std::max<qint64>(interval.count(), repeats ? 1 : 0);
  entry->dueMs = m_nowMs + entry->intervalMs;
  entry->sequence = m_nextSequence++;
  entry->repeats = repeats;
  entry->callback = std::move(callback);
  m_entries.push_back(entry);
  return std::make_unique<FakeClockTimer>(std::move(entry));
}

// The caller must hold m_mutex, both for the search and while it uses the returned pointer.
FakeClock::Entry* FakeClock::nextDue(qint64 limitMs) const {
  Entry* best = nullptr;
  for (const auto& e : m_entries) {
    if (!e->active || e->dueMs > limitMs) {
      continue;
    }
    if (best == nullptr || e->dueMs < best->dueMs ||
        (e->dueMs == best->dueMs && e->sequence < best->sequence)) {
      best = e.get();
    }
  }
  return best;
}

void FakeClock::prune() {
  std::erase_if(m_entries, [](const std::shared_ptr<Entry>& e) { return !e->active; });
}

void FakeClock::advance(qint64 ms) {
  if (m_advancing) {
    ADD_FAILURE() << "FakeClock::advance called from a timer callback";
    return;
  }
  if (ms < 0) {
    ADD_FAILURE() << "FakeClock::advance with a negative time";
    return;
  }
  m_advancing = true;
  qint64 target = 0;
  {
    const std::lock_guard lock(m_mutex);
    target = m_nowMs + ms;
  }
  int fired = 0;
  for (;;) {
    Callback callback;
    {
      const std::lock_guard lock(m_mutex);
      prune();
      Entry* entry = nextDue(target);
      if (entry == nullptr) {
        break;
      }
      if (++fired > kMaxFiresPerAdvance) {
        ADD_FAILURE() << "FakeClock::advance fired more than " << kMaxFiresPerAdvance
                      << " timers; a callback keeps starting due timers?";
        break;
      }
      m_nowMs = entry->dueMs;
      if (entry->repeats) {
        entry->dueMs += entry->intervalMs;
        // A new number puts the timer behind others already waiting for that moment: with a 10 ms
        // repeating timer and then a 20 ms one-shot, the one-shot runs first at 20.
        entry->sequence = m_nextSequence++;
      } else {
        // Cleared before the callback runs, so isActive() is already false inside it.
        entry->active = false;
      }
      // Held by a copy: the callback may destroy its own timer.
      callback = entry->callback;
    }
    // Called with no lock held: a callback may start or stop timers.
    if (callback) {
      callback();
    }
  }
  const std::lock_guard lock(m_mutex);
  m_nowMs = target;
  m_advancing = false;
  prune();
}

int FakeClock::activeTimerCount() const {
  const std::lock_guard lock(m_mutex);
  return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                           [](const std::shared_ptr<Entry>& e) { return e->active.load(); }));
}

qint64 FakeClock::msUntilNextTimer() const {
  const std::lock_guard lock(m_mutex);
  const Entry* next = nextDue(std::numeric_limits<qint64>::max());
  return next == nullptr ? -1 : next->dueMs - m_nowMs;
}

}  // namespace flicklet::test
