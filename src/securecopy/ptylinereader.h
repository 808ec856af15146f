#pragma once

#include <QByteArray>

#include <optional>

#include "securecopy/linesplitter.h"

namespace flicklet {

class PtyProcess;

// The output of a tool on a terminal, read line by line for a conversation
// with it (prompts without a line end count as lines).
class PtyLineReader final {
  Q_DISABLE_COPY_MOVE(PtyLineReader)

 public:
  explicit PtyLineReader(PtyProcess& pty) : m_pty(pty) {}

  // Waits for more output; false once the terminal has ended.
  bool readMore();
  // The next line of what has been read so far.
  std::optional<QByteArray> takeLine() { return m_splitter.takeLine(true); }
  // The next line, waiting for output as long as it takes; empty once the
  // terminal has ended.
  QByteArray nextLine();

 private:
  PtyProcess& m_pty;
  LineSplitter m_splitter;
};

}  // namespace flicklet
