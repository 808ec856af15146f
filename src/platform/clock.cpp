/*
 * Reads wall-clock and steady time from the system and hands out timers driven by Qt timer events.
 * The pointer from startTimer owns the timer, so the caller must keep it for as long as the
 * callback should fire.
 */
#include "platform/clock.h"

#include <QBasicTimer>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <utility>

namespace flicklet {

namespace {

// A timer on the event loop of the thread that started it.
class SystemClockTimer final : public QObject, public ClockTimer {
 public:
  SystemClockTimer(std::chrono::milliseconds interval, bool repeats, Clock::Callback callback)
      : m_repeats(repeats), m_callback(std::move(callback)) {
    // QBasicTimer takes an int, so the count is bounded first: -5 becomes 0, which fires on the
    // next pass of the event loop, and a count above INT_MAX becomes INT_MAX instead of wrapping.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(interval.count(), 0, INT_MAX);
    m_timer.start(int(ms), Qt::PreciseTimer, this);
  }
  ~SystemClockTimer() override { m_timer.stop(); }
  SystemClockTimer(const SystemClockTimer&) = delete;
  SystemClockTimer& operator=(const SystemClockTimer&) = delete;

  void stop() override { m_timer.stop(); }
  bool isActive() const override { return m_timer.isActive(); }

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != m_timer.timerId()) {
      QObject::timerEvent(event);
      return;
    }
    // A one-shot stops before its callback runs, so isActive() is already false inside it and a
    // nested event loop cannot fire it again.
    if (!m_repeats) {
      m_timer.stop();
    }
    // A copy, since the callback may destroy this timer (and its callback).
    const Clock::Callback callback = m_callback;
    if (callback) {
      callback();
    }
  }

 private:
  QBasicTimer m_timer;
  const bool m_repeats;
  const Clock::Callback m_callback;
};

}  // namespace

QDateTime SystemClock::now() const {
  return QDateTime::currentDateTime();
}

qint64 SystemClock::monotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<ClockTimer> SystemClock::startTimer(std::chrono::milliseconds interval,
                                                    bool repeats, Callback callback) {
  return std::make_unique<SystemClockTimer>(interval, repeats, std::move(callback));
}

}  // namespace flicklet
