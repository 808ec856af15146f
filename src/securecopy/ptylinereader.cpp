/*
 * Alternates between taking a buffered line and waiting for output, so a buffered remainder is
 * handed out before the terminal is read again.
 */
#include "securecopy/ptylinereader.h"

#include "securecopy/ptyprocess.h"

namespace flicklet {

bool PtyLineReader::readMore() {
  QByteArray chunk;
  if (m_pty.waitAndRead(chunk, -1) == PtyProcess::ReadStatus::Ended) {
    return false;
  }
  m_splitter.append(chunk);  // nothing when the tool was idle
  return true;
}

QByteArray PtyLineReader::nextLine() {
  for (;;) {
    if (auto line = takeLine()) {
      return *line;
    }
    if (!readMore()) {
      return {};
    }
  }
}

}  // namespace flicklet
