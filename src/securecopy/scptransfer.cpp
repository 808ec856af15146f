/*
 * Carries one scp copy from launch to exit status and turns the tool's terminal output into
 * signals. scpConnect checks for an earlier cancel, finds the tool, builds its arguments and
 * starts it through m_run, then converse blocks reading lines until the output ends or a
 * command-not-found line arrives. Prompt answers come in through writeAnswer while converse is
 * still reading, so both share m_run, and the run id says which run is meant. Every path through
 * scpConnect emits secureCopyFinishedWithStatus exactly once.
 */
#include "securecopy/scptransfer.h"

#include <optional>

#include "platform/logging.h"
#include "securecopy/conversationrules.h"
#include "securecopy/ptylinereader.h"
#include "securecopy/sshversionprobe.h"
#include "securecopy/toollookup.h"

namespace flicklet {
namespace {

// Exclusive bound: the longest path or port argument that passes has 1023 bytes.
constexpr qsizetype kMaxArgumentBytes = 1024;
// Status reported for a run that never started its tool.
constexpr int kNotStartedStatus = 255;
// Follows the 128 + signal form that scpConnect decodes for its log, here with 15 for SIGTERM, so
// this run reports 143.
constexpr int kCancelledBeforeStartStatus = 128 + 15;

}  // namespace

SCPTransfer::SCPTransfer(QObject* parent) : QObject(parent) {}

SCPTransfer::~SCPTransfer() = default;

SCPTransfer::WriteResult SCPTransfer::writeAnswer(quint64 runId, const QByteArray& bytes) {
  const qsizetype written = m_run.write(runId, bytes);
  // A negative count means the run is no longer the current one; a short write, say 5 of 9 bytes,
  // counts as Failed.
  if (written < 0) {
    return WriteResult::RunOver;
  }
  return written == bytes.size() ? WriteResult::Written : WriteResult::Failed;
}

void SCPTransfer::terminateRun(quint64 runId) {
  m_run.locked([&](quint64 current) {
    if (current == runId) {
      m_run.pty().requestTerminate();
    } else {
      // An id that isn't current is remembered here, and scpConnect takes it out again when that
      // run's turn comes.
      m_cancelledBeforeStart.insert(runId);
    }
  });
}

void SCPTransfer::shutDown() {
  // The flag goes up before the current run is ended, since the worker may move on to a queued
  // scpConnect at once and must then see it.
  m_shutDown = true;
  m_run.terminateCurrent();
}

void SCPTransfer::scpConnect(quint64 runId, const QByteArray& connect, const QByteArray& port,
                             const QByteArray& item, int scpType, const QString& searchFolder) {
  qCInfo(lcSecureCopy) << "scpConnect";
  emit clearLog(runId);
  const bool cancelled =
      m_run.locked([&](quint64) { return m_shutDown || m_cancelledBeforeStart.remove(runId); });
  if (cancelled) {
    emit secureCopyFinishedWithStatus(runId, kCancelledBeforeStartStatus);
    return;
  }
  const QString path = pathForExecutable(QStringLiteral("scp"), searchFolder);
  if (path.isEmpty()) {
    qCWarning(lcSecureCopy) << "Couldn't find scp!";
    emit sessionError(runId, QStringLiteral("Couldn't find scp!"));
    emit secureCopyFinishedWithStatus(runId, kNotStartedStatus);
    return;
  }
  const QByteArray pathBytes = path.toUtf8();
  if (pathBytes.size() >= kMaxArgumentBytes) {
    qCWarning(lcSecureCopy, "%s: too long", pathBytes.constData());
    emit secureCopyFinishedWithStatus(runId, kNotStartedStatus);
    return;
  }
  const QString launchLine = QStringLiteral("scp launch path is %1.\n").arg(path);
  qCInfo(lcSecureCopy, "scp launch path is %s.", pathBytes.constData());
  emit addToLog(runId, launchLine);
  QByteArray portArgument = "-oPort=" + port;
  if (portArgument.size() >= kMaxArgumentBytes) {
    qCWarning(lcSecureCopy) << "portarg exceeds bounds";
    portArgument.truncate(kMaxArgumentBytes - 1);
  }
  // The operands follow "--", so neither can be read as an option.
  QList<QByteArray> arguments{pathBytes, "-r", portArgument, "--"};
  // scp takes its last operand as the target, so operand order alone decides the direction.
  if (scpType == 0) {
    arguments << item << connect;
  } else {
    arguments << connect << item;
  }
  if (m_run.start(runId, pathBytes, arguments) != 0) {
    emit secureCopyFinishedWithStatus(runId, kNotStartedStatus);
    return;
  }
  const int pid = m_run.pty().pid();
  // Sent before converse blocks, so the receiver can know the pid while the copy is running.
  emit setSCPPID(runId, pid);
  converse(runId);
  const int status = m_run.finish();
  qCInfo(lcSecureCopy, "scp task with pid %d ended with status %d.", pid, status);
  emit addToLog(
      runId, QStringLiteral("\nscp task with pid %1 ended with status %2.\n").arg(pid).arg(status));
  emit addToLog(runId, QStringLiteral("\n\n"));
  emit secureCopyFinishedWithStatus(runId, status);
  // Status 143 is logged as signal 15, while 128 and below count as a normal exit. This text
  // follows the finished signal, so receivers get it after the run's end.
  emit addToLog(runId, status > 128 ? QStringLiteral("WIFSIGNALED: signal = %1\n").arg(status - 128)
                                    : QStringLiteral("Normal exit\n"));
}

void SCPTransfer::converse(quint64 runId) {
  PtyLineReader lines(m_run.pty());
  bool firstProgress = true;
  bool endAfterThisPass = false;
  std::optional<int> sshKind;  // probed once per run

  // The outer loop waits for output and the inner one drains the complete lines it brought.
  while (!endAfterThisPass) {
    if (!lines.readMore()) {
      break;
    }
    while (auto taken = lines.takeLine()) {
      const QByteArray line = *taken;
      switch (classifyScpLine(line)) {
        case ScpLineKind::PasswordPrompt:
        case ScpLineKind::PassphrasePrompt:
          // Nothing waits for the answer here: the loop goes back to reading, and the tool goes on
          // once writeAnswer has supplied it.
          emit authenticateWithPrompt(runId, QString::fromUtf8(withoutLeadingCrAndBlanks(line)),
                                      classifyScpLine(line) == ScpLineKind::PassphrasePrompt);
          break;
        case ScpLineKind::PasswordRejected:
          emit passError(runId);
          break;
        case ScpLineKind::CommandNotFound:
          emit sessionError(runId, QString::fromUtf8(line));
          // A break here would leave only the switch, so a flag ends both loops after the
          // remaining checks have seen this line.
          endAfterThisPass = true;
          break;
        case ScpLineKind::HostKeyNotice: {
          qCInfo(lcSecureCopy) << "authenticity prompt";
          // The key line is taken out of the reader now, so that it travels with its notice
          // instead of being classified on its own.
          const QByteArray keyLine = lines.nextLine();
          emit getContinueQueryWithString(runId, QString::fromUtf8(line + keyLine));
          break;
        }
        case ScpLineKind::SecureError:
          emit sessionError(runId, QString::fromUtf8(line));
          break;
        case ScpLineKind::Other:
          break;
      }
      if (line.contains('%')) {
        // The first line with a percent sign only announces that copying has begun; its figures
        // are not reported.
        if (firstProgress) {
          firstProgress = false;
          emit secureCopy(runId);
        } else {
          // Probed at the second progress line, so a run that fails earlier never pays for it.
          if (!sshKind) {
            sshKind = probeSSHVersion(sshClientSearchFolder());
          }
          if (const auto progress = parseProgressLine(line, *sshKind)) {
            emit fileCopying(runId, progress->fileName, progress->percent, progress->eta,
                             progress->amount);
          }
        }
      }
      if (const auto notice = fatalNoticeText(line)) {
        emit sessionError(runId, *notice);
      }
      if (endAfterThisPass) {
        break;
      }
    }
  }
}

}  // namespace flicklet
