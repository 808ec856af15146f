#pragma once

#include <QtGlobal>

#include <deque>

namespace flicklet {

// The least a sender must deliver once its payload starts: at least
// kMinBytesPerWindow in every kWindowMs, or its receive is cancelled, so one
// slow or stalled connection cannot hold the one transfer slot (and with it
// every other peer) for long. Pure bookkeeping over times the caller gives;
// the caller's timer asks deadlineMs() when to look again.
class ReceiveRateFloor final {
 public:
  static constexpr qint64 kWindowMs = 30'000;
  static constexpr qint64 kMinBytesPerWindow = 64 * 1024;
  // Arrivals are kept per slice of this length (the deadline may fall up to
  // one slice late).
  static constexpr qint64 kSliceMs = 1'000;

  // Counting starts (again) at nowMs with nothing received: at the payload's
  // start, and after the receiver itself held the sender back.
  void restart(qint64 nowMs);
  void received(qint64 nowMs, qint64 bytes);
  // The time at which, if nothing more arrives, the last kWindowMs will have
  // brought fewer than kMinBytesPerWindow.
  qint64 deadlineMs() const;
  bool tooSlow(qint64 nowMs) const { return nowMs >= deadlineMs(); }

 private:
  struct Slice {
    qint64 index = 0;   // start time / kSliceMs
    qint64 lastMs = 0;  // the slice's last arrival
    qint64 bytes = 0;
  };

  qint64 m_startMs = 0;
  // The newest arrivals that together make at least the minimum (or all of
  // them while the minimum has not yet come).
  std::deque<Slice> m_slices;
  qint64 m_bytes = 0;  // of m_slices
};

}  // namespace flicklet
