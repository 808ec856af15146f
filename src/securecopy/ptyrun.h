#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <mutex>

#include "securecopy/ptyprocess.h"

namespace flicklet {

// The one tool run a secure-copy worker has at a time, known by its run id.
// The worker thread starts it, reads it through pty() and finishes it; any
// thread may write answers to the current run or ask it to end. Which run is
// current changes only under the lock the writers take, so an answer or a
// termination meant for one run never reaches the next.
class PtyRun final {
  Q_DISABLE_COPY_MOVE(PtyRun)

 public:
  PtyRun() = default;
  ~PtyRun() = default;

  PtyProcess& pty() { return m_pty; }

  // Starts program as run runId; the errno of a failed start (logged).
  int start(quint64 runId, const QByteArray& program, const QList<QByteArray>& arguments);
  // Reaps the tool; no run is current afterwards. Its status, as PtyProcess::finish.
  int finish();

  // Thread-safe. The bytes written to run runId's terminal; -1 when that run
  // is not the current one (or is over).
  qsizetype write(quint64 runId, const QByteArray& bytes);
  // Thread-safe. Asks run runId to end; false when it is not the current one.
  bool terminate(quint64 runId);
  // Thread-safe. Asks whatever runs to end.
  void terminateCurrent();

  // Thread-safe. Calls f(currentRunId) under the lock, for state a worker
  // keeps in step with the current run (0: none).
  template <typename F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(m_mutex);
    return f(m_currentRun);
  }

 private:
  PtyProcess m_pty;
  std::mutex m_mutex;
  quint64 m_currentRun = 0;
};

}  // namespace flicklet
