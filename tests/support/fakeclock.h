#pragma once

#include <QDateTime>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace flicklet::test {

// A clock that moves only when the test says so. advance(ms) runs every
// timer that falls due on the way, in time order (timers due at the same
// moment in the order they were started), repeating ones as often as they
// fall due; now() and monotonicMs() move with it. Timers started by a
// callback run in the same advance when they fall due before its end. A
// repeating timer of 0 ms counts as 1 ms. now(), monotonicMs(), starting and
// stopping timers are safe from any thread (servers under test start timers
// on their own threads); advance() runs on the test's thread and calls the
// timers' callbacks there, with no lock held.
class FakeClock final : public Clock {
 public:
  // One advance stops (and fails the test) after this many timer runs.
  static constexpr int kMaxFiresPerAdvance = 1'000'000;

  explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
  ~FakeClock() override;

  QDateTime now() const override;
  qint64 monotonicMs() const override;
  std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval, bool repeats,
                                         Callback callback) override;

  void advance(qint64 ms);
  void advance(std::chrono::milliseconds ms) { advance(qint64(ms.count())); }
  // Timers started and not yet stopped, fired (one-shot) or destroyed.
  int activeTimerCount() const;
  // Milliseconds until the next timer falls due; -1 when none is active.
  qint64 msUntilNextTimer() const;

  struct Entry;

 private:
  Entry* nextDue(qint64 limitMs) const;
  void prune();

  mutable std::mutex m_mutex;  // guards everything below but m_advancing
  QDateTime m_start;
  qint64 m_nowMs = 0;
  quint64 m_nextSequence = 0;
  bool m_advancing = false;  // only touched by advance(), on the test's thread
  std::vector<std::shared_ptr<Entry>> m_entries;
};

}  // namespace flicklet::test
