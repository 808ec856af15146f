/*
 * Ties a PtyProcess to a run id, so that other threads address one particular run and not whatever
 * happens to execute. start() publishes the id only after a successful fork, and write() and
 * terminate() compare it under the mutex that guards its changes; id 0 matches no run.
 */
#include "securecopy/ptyrun.h"

#include <cstring>

#include "platform/logging.h"

namespace flicklet {

int PtyRun::start(quint64 runId, const QByteArray& program, const QList<QByteArray>& arguments) {
  int error = 0;
  {
    std::lock_guard lock(m_mutex);
    error = m_pty.start(program, arguments);
    if (error == 0) {
      m_currentRun = runId;
    }
  }
  if (error != 0) {
    qCWarning(lcSecureCopy, "forkpty failed: %s", std::strerror(error));
  }
  return error;
}

int PtyRun::finish() {
  // Waits without holding the lock, so other threads can still ask the run to end meanwhile.
  const int status = m_pty.finish();
  std::lock_guard lock(m_mutex);
  m_currentRun = 0;
  return status;
}

qsizetype PtyRun::write(quint64 runId, const QByteArray& bytes) {
  std::lock_guard lock(m_mutex);
  if (runId == 0 || m_currentRun != runId) {
    return -1;
  }
  return m_pty.writeAll(bytes);
}

bool PtyRun::terminate(quint64 runId) {
  std::lock_guard lock(m_mutex);
  if (runId == 0 || m_currentRun != runId) {
    return false;
  }
  m_pty.requestTerminate();
  return true;
}

void PtyRun::terminateCurrent() {
  std::lock_guard lock(m_mutex);
  if (m_currentRun != 0) {
    m_pty.requestTerminate();
  }
}

}  // namespace flicklet
