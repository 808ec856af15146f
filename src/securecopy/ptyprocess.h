#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <atomic>
#include <mutex>

#include <sys/types.h>

namespace flicklet {

// One tool run on a pseudo-terminal. The owning worker thread starts it,
// reads its output and reaps it; any thread may write answers or ask for it
// to be ended. The master side is close-on-exec and non-blocking, and it is
// closed (and the pid cleared) only under the same lock the writers take, so
// an answer never reaches a descriptor or process of another run.
class PtyProcess final {
  Q_DISABLE_COPY_MOVE(PtyProcess)

 public:
  // How long a tool may linger after SIGTERM before it gets SIGKILL.
  static constexpr int kTerminateGraceMs = 3000;

  enum class ReadStatus { Data, Idle, Ended };

  PtyProcess();
  ~PtyProcess();

  // Starts program with the argument vector (argv[0] included) and the
  // process's whole environment, so the user's ssh configuration and agent
  // apply as in a terminal. Returns the errno of a failed start.
  int start(const QByteArray& program, const QList<QByteArray>& arguments);

  pid_t pid() const;
  bool isRunning() const { return pid() > 0; }

  // Waits up to timeoutMs (-1: until something happens) for output and
  // appends what is waiting to buffer. Ended: the terminal closed or the
  // tool has exited and its output is drained. EINTR is retried.
  ReadStatus waitAndRead(QByteArray& buffer, int timeoutMs);

  // Thread-safe. Writes all of bytes to the terminal; returns how many it
  // wrote (fewer when the terminal takes no more), -1 when the run is over.
  qsizetype writeAll(const QByteArray& bytes);

  // Thread-safe. SIGTERM now; the reading thread sends SIGKILL to the tool's
  // process group once kTerminateGraceMs have passed.
  void requestTerminate();
  bool terminateRequested() const { return m_terminateRequested.load(); }

  // Closes the terminal and reaps the tool. Returns its exit status, or
  // 128 + the signal that ended it; 255 when it was never started.
  int finish();

 private:
  bool childHasExited() const;
  void wake();

  mutable std::mutex m_mutex;
  int m_masterFd = -1;
  pid_t m_pid = 0;
  int m_wakeFd = -1;
  std::atomic<bool> m_terminateRequested{false};
  qint64 m_killDeadlineMs = 0;
  bool m_killed = false;
};

}  // namespace flicklet
