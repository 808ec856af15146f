#include "engine/transfer/receiveratefloor.h"

namespace flicklet {

void ReceiveRateFloor::restart(qint64 nowMs) {
  m_startMs = nowMs;
  m_slices.clear();
  m_bytes = 0;
}

void ReceiveRateFloor::received(qint64 nowMs, qint64 bytes) {
  if (bytes <= 0) {
    return;
  }
  const qint64 index = nowMs / kSliceMs;
  if (m_slices.empty() || m_slices.back().index != index) {
    m_slices.push_back(Slice{index, nowMs, 0});
  }
  m_slices.back().lastMs = nowMs;
  m_slices.back().bytes += bytes;
  m_bytes += bytes;
  // Older slices no longer matter once the newer ones make the minimum.
  while (m_slices.size() > 1 && m_bytes - m_slices.front().bytes >= kMinBytesPerWindow) {
    m_bytes -= m_slices.front().bytes;
    m_slices.pop_front();
  }
}

qint64 ReceiveRateFloor::deadlineMs() const {
  if (m_bytes < kMinBytesPerWindow) {
    return m_startMs + kWindowMs;
  }
  // Once the oldest kept slice leaves the window, the rest is too little.
  return m_slices.front().lastMs + kWindowMs;
}

}  // namespace flicklet
