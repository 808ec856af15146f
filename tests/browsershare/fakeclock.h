/*
 * Replaces real time in tests: wall clock and monotonic counter stand still until advance() moves
 * both together. startTimer() lists a timer state and returns a handle sharing it; advance() jumps
 * from one due time to the next and runs the callbacks itself. A mutex guards the time and the
 * list, while a timer's active flag is atomic, so stopping one through its handle needs no lock.
 */
#pragma once

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace flicklet::test {

// A clock that only moves when advance() is called; its timers fire from
// advance(), on the calling thread. now() may be read from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC))
      : m_now(start) {}

  QDateTime now() const override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  qint64 monotonicMs() const override {
    std::lock_guard lock(m_mutex);
    return m_monotonic;
  }

  std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval, bool repeats,
                                         Callback callback) override {
    std::lock_guard lock(m_mutex);
    auto state = std::make_shared<TimerState>();
    state->due = m_monotonic + interval.count();
    state->interval = interval.count();
    state->repeats = repeats;
    state->callback = std::move(callback);
    m_timers.push_back(state);
    return std::make_unique<Timer>(state);
  }

  // Moves time forward by ms, firing every timer that falls due, in order.
  void advance(qint64 ms) {
    const qint64 target = monotonicMs() + ms;
    // With a repeating 100 ms timer, advance(250) from 0 gives callbacks at 100 and 200, then the
    // clock rests at 250 with the next one due at 300.
    for (;;) {
      std::shared_ptr<TimerState> next;
      {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_timers, [](const auto& t) { return !t->active; });
        for (const auto& t : m_timers) {
          // The strict comparison lets the timer started first win a tie.
          if (t->due <= target && (!next || t->due < next->due)) {
            next = t;
          }
        }
        if (!next) {
          m_now = m_now.addMSecs(target - m_monotonic);
          m_monotonic = target;
          return;
        }
        m_now = m_now.addMSecs(next->due - m_monotonic);
        m_monotonic = next->due;
        if (next->repeats) {
          // An interval of 0 still moves by 1 ms, or this loop would never get past it to the
          // target.
          next->due += std::max<qint64>(next->interval, 1);
        } else {
          next->active = false;
        }
      }
      // Called without the lock, since a callback may read the clock or start a timer and the
      // mutex isn't recursive.
      next->callback();
    }
  }

  int activeTimers() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(),
                                          [](const auto& t) { return t->active.load(); }));
  }

 private:
  struct TimerState {
    qint64 due = 0;
    qint64 interval = 0;
    bool repeats = false;
    std::atomic<bool> active{true};  // a timer may be stopped from another thread
    Callback callback;
  };
  class Timer final : public ClockTimer {
   public:
    explicit Timer(std::shared_ptr<TimerState> state) : m_state(std::move(state)) {}
    // Dropping the handle stops the timer; its entry leaves the list at the next advance().
    ~Timer() override { m_state->active = false; }
    void stop() override { m_state->active = false; }
    bool isActive() const override { return m_state->active; }

   private:
    std::shared_ptr<TimerState> m_state;
  };

  mutable std::mutex m_mutex;
  QDateTime m_now;
  qint64 m_monotonic = 0;
  std::vector<std::shared_ptr<TimerState>> m_timers;
};

}  // namespace flicklet::test
