/*
 * Runs programs one after another on a worker thread and brings each result back through a queued
 * signal. runCommand stores the callback under a job number and queues the run; when the blocking
 * run returns, commandFinished carries the number and result to handleCommandFinished, which looks
 * the callback up. The callback itself never travels to the worker, and m_pending has no lock, so
 * runCommand must be called on the runner's own thread.
 */
#include "platform/commandrunner.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <utility>

#include "platform/logging.h"

namespace flicklet {

namespace {

constexpr int kPollMs = 50;
constexpr int kKillWaitMs = 2000;

void killAndReap(QProcess& process) {
  process.kill();
  process.waitForFinished(kKillWaitMs);
}

}  // namespace

CommandRunner::CommandRunner(QObject* parent) : QObject(parent) {
  // A queued connection copies its arguments through the meta-type system, so the type is
  // registered before the connect.
  qRegisterMetaType<CommandResult>();
  m_thread.setObjectName(QStringLiteral("CommandRunner"));
  m_worker = new QObject;
  m_worker->moveToThread(&m_thread);
  connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
  connect(this, &CommandRunner::commandFinished, this, &CommandRunner::handleCommandFinished,
          Qt::QueuedConnection);
  m_thread.start();
}

CommandRunner::~CommandRunner() {
  // The flag is set first, so a tool in the polling loop is killed at the next poll instead of
  // wait() sitting through its timeout.
  m_stopping->store(true);
  m_thread.quit();
  m_thread.wait();
}

void CommandRunner::runCommand(const QString& path, const QStringList& arguments, QObject* context,
                               Callback done, Limits limits) {
  const quint64 job = m_nextJob++;
  // hasContext is kept apart because a null QPointer alone cannot tell a context that was never
  // given from one destroyed since.
  m_pending.insert(job, Pending{context, context != nullptr, std::move(done)});
  QMetaObject::invokeMethod(
      m_worker,
      [this, job, path, arguments, limits, stopping = m_stopping] {
        if (stopping->load()) {
          return;
        }
        const CommandResult result = run(path, arguments, limits, stopping.get());
        if (!stopping->load()) {
          emit commandFinished(job, result);  // queued to this object's thread
        }
      },
      Qt::QueuedConnection);
}

void CommandRunner::handleCommandFinished(quint64 job, const CommandResult& result) {
  const Pending pending = m_pending.take(job);
  if ((pending.hasContext && pending.context.isNull()) || !pending.done) {
    return;
  }
  pending.done(result);
}

CommandResult CommandRunner::run(const QString& path, const QStringList& arguments, Limits limits,
                                 const std::atomic<bool>* stop) {
  CommandResult result;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProgram(path);
  process.setArguments(arguments);
  process.start();
  if (!process.waitForStarted(int(limits.timeout.count()))) {
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("runCommand: could not start %1: %2").arg(path, process.errorString());
    return result;
  }
  result.started = true;
  QByteArray output;
  // The time starts once the tool is running, so the wait for its start is not charged to it.
  const QDeadlineTimer deadline(limits.timeout);
  const auto take = [&] {
    output += process.readAll();
    if (output.size() > limits.maxOutputBytes) {
      output.truncate(limits.maxOutputBytes);
      result.truncated = true;
    }
  };
  while (process.state() != QProcess::NotRunning) {
    if (stop != nullptr && stop->load()) {
      killAndReap(process);
      return result;
    }
    if (deadline.hasExpired()) {
      result.timedOut = true;
      break;
    }
    // Short slices keep the stop flag and the deadline checked while the tool is silent: with 400
    // ms left it waits at most 50 ms, with 20 ms left at most 20.
    process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, kPollMs)));
    take();
    if (result.truncated) {
      break;
    }
  }
  if (process.state() != QProcess::NotRunning) {
    killAndReap(process);
  }
  // Picks up what arrived between the last read and the exit; after truncation the output is
  // already at its limit.
  if (!result.truncated) {
    take();
  }
  result.output = QString::fromUtf8(output);
  return result;
}

}  // namespace flicklet
