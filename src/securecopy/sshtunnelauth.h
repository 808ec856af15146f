#pragma once

#include <QObject>
#include <QString>

#include <atomic>

#include "securecopy/ptyrun.h"

namespace flicklet {

// The tunnel worker: runs "ssh -N -L..." on a pseudo-terminal on the thread
// it lives on, sorts its verbose output into prompts, rejections, host-key
// notices, errors and success, and reports the tool's end.
class SSHTunnelAuth final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SSHTunnelAuth)

 public:
  // Rejections after which the tool has given up.
  static constexpr int kFailuresBeforeGivingUp = 3;

  explicit SSHTunnelAuth(QObject* parent = nullptr);
  ~SSHTunnelAuth() override;

  // Thread-safe. Returns the bytes written, -1 when that tunnel is not running.
  qsizetype writeAnswer(quint64 runId, const QByteArray& bytes);
  // Thread-safe. SIGTERM to the tunnel's tool (SIGKILL if it lingers);
  // false when that tunnel is not running.
  bool terminateRun(quint64 runId);
  void shutDown();

 public slots:
  void sshTunnel(quint64 runId, const QByteArray& localPort, const QByteArray& remoteHost,
                 const QByteArray& remotePort, const QByteArray& tunnelUserAndHost,
                 const QByteArray& tunnelPort, const QString& searchFolder);

 signals:
  void setSSHPID(quint64 runId, int pid);
  void authenticateWithPrompt(quint64 runId, const QString& prompt, bool passphrase);
  void passError(quint64 runId);
  void getContinueQueryWithString(quint64 runId, const QString& notice);
  void connectionError(quint64 runId, const QString& text);
  void tunnelCreated(quint64 runId);
  // The tool has ended; lastLine is its last line that was no debug output.
  void tunnelEnded(quint64 runId, int status, const QString& lastLine);

 private:
  void converse(quint64 runId, QString& lastLine);

  PtyRun m_run;
  std::atomic<bool> m_shutDown{false};
};

}  // namespace flicklet
