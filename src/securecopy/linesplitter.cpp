/*
 * Cuts one line at a time off the front of the pending bytes and keeps the rest.
 */
#include "securecopy/linesplitter.h"

namespace flicklet {

std::optional<QByteArray> LineSplitter::takeLine(bool flushPartial) {
  if (m_pending.isEmpty()) {
    return std::nullopt;
  }
  const qsizetype newline = m_pending.indexOf('\n');
  qsizetype length = -1;
  // A feed at index 1022 gives a line of 1023 bytes; at index 1023 the length limit cuts first.
  if (newline >= 0 && newline < kMaxLineBytes) {
    length = newline + 1;
  } else if (m_pending.size() >= kMaxLineBytes) {
    length = kMaxLineBytes;
  } else if (flushPartial) {
    length = m_pending.size();
  } else {
    return std::nullopt;
  }
  QByteArray line = m_pending.left(length);
  m_pending.remove(0, length);
  return line;
}

}  // namespace flicklet
