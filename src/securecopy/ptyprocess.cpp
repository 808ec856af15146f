/*
 * Runs one tool on a pseudo-terminal, from fork to exit status. start() leaves a non-blocking
 * master descriptor, waitAndRead() drains it until the terminal closes or the tool exits, and
 * finish() reaps the process and clears the pid. Termination is split between threads:
 * requestTerminate() sends SIGTERM and sets a deadline, and the reading loop sends SIGKILL once
 * that has passed. The owner must therefore keep calling waitAndRead() until it reports Ended, and
 * then call finish().
 */
#include "securecopy/ptyprocess.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace flicklet {
namespace {

// How often the reader checks whether the tool has ended while its terminal
// is still held open (by a child of the tool, say).
constexpr int kExitCheckMs = 500;
constexpr int kWriteWaitMs = 2000;
constexpr size_t kReadChunk = 4096;

// One process-wide clock, so a deadline set by one thread can be compared by another.
qint64 nowMs() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

// Writes "execve failed: <errno>" with async-signal-safe calls only.
void reportExecFailure(int error) {
  char text[64] = "execve failed: errno ";
  size_t len = sizeof("execve failed: errno ") - 1;
  char digits[16];
  int count = 0;
  // Digits come out lowest first and are then copied in reverse: 13 is stored as 3, 1 and written
  // as 13. The do-while gives 0 its one digit.
  do {
    digits[count++] = static_cast<char>('0' + error % 10);
    error /= 10;
  } while (error > 0 && count < 15);
  while (count > 0) {
    text[len++] = digits[--count];
  }
  text[len++] = '\r';
  text[len++] = '\n';
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, len);
}

}  // namespace

PtyProcess::PtyProcess() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PtyProcess::~PtyProcess() {
  if (pid() > 0) {
    requestTerminate();
    QByteArray ignored;
    // Output is discarded but must still be read, because waitAndRead() is what sends SIGKILL
    // after the grace period.
    while (waitAndRead(ignored, 100) != ReadStatus::Ended) {
      ignored.clear();
    }
    finish();
  }
  if (m_wakeFd >= 0) {
    ::close(m_wakeFd);
  }
}

int PtyProcess::start(const QByteArray& program, const QList<QByteArray>& arguments) {
  // Everything the child needs is prepared before the fork.
  QList<QByteArray> args = arguments;
  std::vector<char*> argv;
  argv.reserve(static_cast<size_t>(args.size()) + 1);
  // argv points into the copies in args, which therefore have to outlive the fork.
  for (QByteArray& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  QByteArray path = program;
  char* const pathData = path.data();
  char** const envp = environ;

  std::lock_guard lock(m_mutex);
  m_terminateRequested = false;
  m_killed = false;
  int masterFd = -1;
  const pid_t pid = ::forkpty(&masterFd, nullptr, nullptr, nullptr);
  if (pid < 0) {
    return errno;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until execve.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would stay ignored across execve, so the tool gets the default actions back.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
      ::sigaction(sig, &dfl, nullptr);
    }
    ::execve(pathData, argv.data(), envp);
    // execve returns only on failure. The message goes to the terminal and so reaches the reader
    // as tool output.
    reportExecFailure(errno);
    ::_exit(2);
  }
  ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
  m_masterFd = masterFd;
  m_pid = pid;
  return 0;
}

pid_t PtyProcess::pid() const {
  std::lock_guard lock(m_mutex);
  return m_pid;
}

bool PtyProcess::childHasExited() const {
  siginfo_t info{};
  // WNOWAIT leaves an exited child unreaped, so its pid is not reused before finish() collects the
  // status. With WNOHANG a child that still runs leaves si_pid at 0.
  if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // No child left to wait for counts as exited; otherwise the loop in finish() would not end.
    return errno == ECHILD;
  }
  return info.si_pid != 0;
}

PtyProcess::ReadStatus PtyProcess::waitAndRead(QByteArray& buffer, int timeoutMs) {
  if (m_masterFd < 0) {
    return ReadStatus::Ended;
  }
  int wait = timeoutMs;
  // A timeout of -1 becomes 500 ms, and with 120 ms left before the kill deadline it shrinks
  // further to 120.
  if (wait < 0 || wait > kExitCheckMs) {
    wait = kExitCheckMs;
  }
  if (m_terminateRequested && !m_killed) {
    const qint64 left = m_killDeadlineMs - nowMs();
    if (left <= 0) {
      // The whole group: scp's own ssh child holds the terminal too.
      ::kill(-m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);
      m_killed = true;
    } else if (left < wait) {
      wait = static_cast<int>(left);
    }
  }
  // The second descriptor lets requestTerminate() cut a poll short, so that the next call takes
  // the new deadline into account.
  pollfd fds[2] = {{m_masterFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  int ready = -1;
  do {
    ready = ::poll(fds, 2, wait);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return ReadStatus::Ended;
  }
  // Reading resets the eventfd counter; without it each later poll would return at once.
  if ((fds[1].revents & POLLIN) != 0) {
    quint64 count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
  }
  bool gotData = false;
  bool closed = false;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char chunk[kReadChunk];
    for (;;) {
      const ssize_t n = ::read(m_masterFd, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, n);
        gotData = true;
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // EAGAIN: drained for now; 0 or EIO: the terminal's other side closed.
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
  }
  // Data takes precedence over the end: the last chunk is handed over first, and the next call
  // finds the terminal closed.
  if (gotData) {
    return ReadStatus::Data;
  }
  if (closed || childHasExited()) {
    return ReadStatus::Ended;
  }
  return ReadStatus::Idle;
}

// Continues after partial writes and, while the terminal is full, polls in steps of 50 ms until 2
// s have passed since the start. The lock is held throughout, so pid() and requestTerminate() can
// block that long.
qsizetype PtyProcess::writeAll(const QByteArray& bytes) {
  std::lock_guard lock(m_mutex);
  if (m_masterFd < 0) {
    return -1;
  }
  qsizetype done = 0;
  QElapsedTimer timer;
  timer.start();
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(m_masterFd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timer.elapsed() < kWriteWaitMs) {
      pollfd out{m_masterFd, POLLOUT, 0};
      ::poll(&out, 1, 50);
      continue;
    }
    break;
  }
  return done;
}

void PtyProcess::requestTerminate() {
  std::lock_guard lock(m_mutex);
  // A repeated request returns here, so it cannot push the deadline back.
  if (m_pid <= 0 || m_terminateRequested) {
    return;
  }
  // Stored before the flag, because the reader tests the flag without the lock and then uses the
  // deadline.
  m_killDeadlineMs = nowMs() + kTerminateGraceMs;
  m_terminateRequested = true;
  ::kill(m_pid, SIGTERM);
  wake();
}

void PtyProcess::wake() {
  if (m_wakeFd >= 0) {
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
}

int PtyProcess::finish() {
  pid_t pid = 0;
  {
    std::lock_guard lock(m_mutex);
    pid = m_pid;
  }
  if (pid <= 0) {
    std::lock_guard lock(m_mutex);
    if (m_masterFd >= 0) {
      ::close(m_masterFd);
      m_masterFd = -1;
    }
    return 255;
  }
  // Wait without reaping, so the pid stays ours while writers may still
  // look at it; then reap and clear it under the lock.
  // A tool that closed its terminal but lingers is ended like a cancelled one.
  QElapsedTimer lingering;
  lingering.start();
  bool termSent = false;
  bool killSent = m_killed;
  while (!childHasExited()) {
    // Counted from the call of finish(): SIGTERM after 3 s, SIGKILL to the process group after 6 s
    // unless waitAndRead() has already sent it.
    if (!termSent && lingering.elapsed() > kTerminateGraceMs) {
      ::kill(pid, SIGTERM);
      termSent = true;
    } else if (!killSent && lingering.elapsed() > 2 * kTerminateGraceMs) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killSent = true;
    }
    ::usleep(20 * 1000);
  }
  std::lock_guard lock(m_mutex);
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (m_masterFd >= 0) {
    ::close(m_masterFd);
    m_masterFd = -1;
  }
  m_pid = 0;
  m_terminateRequested = false;
  if (reaped < 0) {
    return 255;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // A tool ended by SIGKILL (9) yields 137.
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return 255;
}

}  // namespace flicklet
