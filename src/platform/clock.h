#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace flicklet {

// A timer handed out by a Clock. Destroying it stops it.
class ClockTimer {
 public:
  ClockTimer() = default;
  virtual ~ClockTimer() = default;
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  virtual void stop() = 0;
  virtual bool isActive() const = 0;
};

// The program's time source for its long timers (connect retries, guards,
// delayed closes), so tests can advance time instead of waiting for it.
// Callbacks run on the thread that owns the clock (the main thread).
class Clock {
 public:
  using Callback = std::function<void()>;

  Clock() = default;
  virtual ~Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  virtual QDateTime now() const = 0;
  // Milliseconds on a steady clock; only differences mean anything.
  virtual qint64 monotonicMs() const = 0;
  // Starts a one-shot or repeating timer.
  virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval, bool repeats,
                                                 Callback callback) = 0;
};

// The real clock: QTimer on the calling thread's event loop.
class SystemClock final : public Clock {
 public:
  QDateTime now() const override;
  qint64 monotonicMs() const override;
  std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds interval, bool repeats,
                                         Callback callback) override;
};

}  // namespace flicklet
