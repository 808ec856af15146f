#include "fakeclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace flicklet::test {

struct FakeClock::Entry {
  qint64 dueMs = 0;
  qint64 intervalMs = 0;
  quint64 sequence = 0;  // breaks ties between timers due at the same moment
  bool repeats = false;
  bool active = true;
  Clock::Callback callback;
};

namespace {

class FakeClockTimer final : public ClockTimer {
 public:
  explicit FakeClockTimer(std::shared_ptr<FakeClock::Entry> entry) : m_entry(std::move(entry)) {}
  ~FakeClockTimer() override { stop(); }
  FakeClockTimer(const FakeClockTimer&) = delete;
  FakeClockTimer& operator=(const FakeClockTimer&) = delete;

  void stop() override { m_entry->active = false; }
  bool isActive() const override { return m_entry->active; }

 private:
  std::shared_ptr<FakeClock::Entry> m_entry;
};

}  // namespace

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
  return m_start.addMSecs(m_nowMs);
}

std::unique_ptr<ClockTimer> FakeClock::startTimer(std::chrono::milliseconds interval, bool repeats,
                                                  Callback callback) {
  auto entry = std::make_shared<Entry>();
  entry->intervalMs = std::max<qint64>(interval.count(), repeats ? 1 : 0);
  entry->dueMs = m_nowMs + entry->intervalMs;
  entry->sequence = m_nextSequence++;
  entry->repeats = repeats;
  entry->callback = std::move(callback);
  m_entries.push_back(entry);
  return std::make_unique<FakeClockTimer>(std::move(entry));
}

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
  const qint64 target = m_nowMs + ms;
  int fired = 0;
  while (Entry* entry = nextDue(target)) {
    if (++fired > kMaxFiresPerAdvance) {
      ADD_FAILURE() << "FakeClock::advance fired more than " << kMaxFiresPerAdvance
                    << " timers; a callback keeps starting due timers?";
      break;
    }
    m_nowMs = entry->dueMs;
    if (entry->repeats) {
      entry->dueMs += entry->intervalMs;
      entry->sequence = m_nextSequence++;
    } else {
      entry->active = false;
    }
    // Held by a copy: the callback may destroy its own timer.
    const Callback callback = entry->callback;
    if (callback) {
      callback();
    }
    prune();
  }
  m_nowMs = target;
  m_advancing = false;
  prune();
}

int FakeClock::activeTimerCount() const {
  return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                           [](const std::shared_ptr<Entry>& e) { return e->active; }));
}

qint64 FakeClock::msUntilNextTimer() const {
  const Entry* next = nextDue(std::numeric_limits<qint64>::max());
  return next == nullptr ? -1 : next->dueMs - m_nowMs;
}

}  // namespace flicklet::test
