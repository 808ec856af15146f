/*
 * Runs ssh on a pseudo-terminal and turns its output into signals that carry the run id. sshTunnel
 * builds the command, starts it and then stays in converse until the output ends, so it occupies
 * the worker thread for the whole life of the tunnel. Answers and termination therefore cannot
 * arrive as queued calls: writeAnswer, terminateRun and shutDown are called directly from another
 * thread and go through m_run. Apart from a call after shutDown, each sshTunnel call ends with one
 * tunnelEnded, even when ssh could not be started.
 */
#include "securecopy/sshtunnelauth.h"

#include "platform/logging.h"
#include "securecopy/conversationrules.h"
#include "securecopy/ptylinereader.h"
#include "securecopy/toollookup.h"

namespace flicklet {
namespace {

constexpr qsizetype kMaxArgumentBytes = 1024;
// The status ssh itself exits with on an error, so a tool that did not start looks like one that
// failed.
constexpr int kNotStartedStatus = 255;

// Keeps an argument below the limit: 1023 bytes pass unchanged, 1024 are cut to 1023.
QByteArray cutToFit(QByteArray argument) {
  if (argument.size() >= kMaxArgumentBytes) {
    argument.truncate(kMaxArgumentBytes - 1);
  }
  return argument;
}

}  // namespace

SSHTunnelAuth::SSHTunnelAuth(QObject* parent) : QObject(parent) {}

SSHTunnelAuth::~SSHTunnelAuth() = default;

qsizetype SSHTunnelAuth::writeAnswer(quint64 runId, const QByteArray& bytes) {
  return m_run.write(runId, bytes);
}

bool SSHTunnelAuth::terminateRun(quint64 runId) {
  return m_run.terminate(runId);
}

void SSHTunnelAuth::shutDown() {
  // Set before the current run is ended, so that a run still waiting in the thread's queue returns
  // at once instead of starting ssh.
  m_shutDown = true;
  m_run.terminateCurrent();
}

void SSHTunnelAuth::sshTunnel(quint64 runId, const QByteArray& localPort,
                              const QByteArray& remoteHost, const QByteArray& remotePort,
                              const QByteArray& tunnelUserAndHost, const QByteArray& tunnelPort,
                              const QString& searchFolder) {
  if (m_shutDown) {
    return;
  }
  const QString path = pathForExecutable(QStringLiteral("ssh"), searchFolder);
  if (path.isEmpty()) {
    qCWarning(lcSecureCopy) << "Couldn't find ssh!";
    emit tunnelEnded(runId, kNotStartedStatus, QStringLiteral("Couldn't find ssh!"));
    return;
  }
  const QByteArray pathBytes = path.toUtf8();
  // A path that is too long is refused and not cut, because a shortened path would name a
  // different file.
  if (pathBytes.size() >= kMaxArgumentBytes) {
    qCWarning(lcSecureCopy, "%s: path too long", pathBytes.constData());
    emit tunnelEnded(runId, kNotStartedStatus, QString());
    return;
  }
  // Local port 8080, host db and port 5432 give "-L8080:db:5432".
  QByteArray forward = "-L" + localPort + ':' + remoteHost + ':' + remotePort;
  if (forward.size() >= kMaxArgumentBytes) {
    qCWarning(lcSecureCopy) << "portarg exceeds bounds";
    forward = cutToFit(forward);
  }
  const QByteArray portArgument = cutToFit("-oPort=" + tunnelPort);
  // The first entry is the program's own name. -N opens the connection without running a remote
  // command, and -v makes ssh print the progress lines that converse sorts.
  const QList<QByteArray> arguments{pathBytes,         "-N",         forward,
                                    tunnelUserAndHost, portArgument, "-v"};
  if (m_run.start(runId, pathBytes, arguments) != 0) {
    emit tunnelEnded(runId, kNotStartedStatus, QString());
    return;
  }
  // Sent before converse, which blocks until the output ends; later, the id would come too late
  // for cancelling.
  emit setSSHPID(runId, m_run.pty().pid());
  QString lastLine;
  converse(runId, lastLine);
  const int status = m_run.finish();
  qCInfo(lcSecureCopy, "exited with %d", status);
  emit tunnelEnded(runId, status, lastLine);
}

// Reads until the terminal gives no more output. Prompts are just signalled here; the answer is
// written from the other thread while this loop waits for the next output.
void SSHTunnelAuth::converse(quint64 runId, QString& lastLine) {
  PtyLineReader lines(m_run.pty());
  int failures = 0;
  bool gaveUp = false;
  bool created = false;

  for (;;) {
    if (!lines.readMore()) {
      break;
    }
    // One read can bring several lines, so all of them are taken before the next read blocks.
    while (auto taken = lines.takeLine()) {
      const QByteArray line = *taken;
      const QByteArray text = withoutLeadingCrAndBlanks(line).trimmed();
      // Verbose lines and the version banner would hide the line that explains a failure, so they
      // do not replace lastLine.
      if (!text.isEmpty() && !text.startsWith("debug") && !text.startsWith("OpenSSH_")) {
        lastLine = QString::fromUtf8(text);
      }
      switch (classifyTunnelLine(line)) {
        case TunnelLineKind::PasswordPrompt:
        case TunnelLineKind::PassphrasePrompt:
          emit authenticateWithPrompt(runId, QString::fromUtf8(withoutLeadingCrAndBlanks(line)),
                                      classifyTunnelLine(line) == TunnelLineKind::PassphrasePrompt);
          break;
        case TunnelLineKind::PasswordRejected:
          ++failures;
          emit passError(runId);
          break;
        case TunnelLineKind::HostKeyNotice: {
          // The notice spans two lines. The second is fetched here and joined to the first, so the
          // receiver gets both in one string.
          const QByteArray keyLine = lines.nextLine();
          emit getContinueQueryWithString(runId, QString::fromUtf8(line + keyLine));
          break;
        }
        case TunnelLineKind::SecureError:
          emit connectionError(runId, QString::fromUtf8(line));
          break;
        case TunnelLineKind::Created:
          // Several lines may report success, but the tunnel is announced once per run.
          if (!created) {
            created = true;
            emit tunnelCreated(runId);
          }
          break;
        case TunnelLineKind::FinalDenial:
          // The tool's last word after its final rejection.
          gaveUp = true;
          break;
        case TunnelLineKind::Other:
          break;
      }
      // Checked for each line, whatever kind the switch found.
      if (const auto notice = fatalNoticeText(line)) {
        emit connectionError(runId, *notice);
      }
    }
  }
  // Reported after the output has ended, so that a third rejection followed by a final denial
  // gives one message. Two rejections and then a correct password give none.
  if (failures == kFailuresBeforeGivingUp || gaveUp) {
    emit connectionError(runId, QStringLiteral("Authentication failed."));
  }
}

}  // namespace flicklet
