#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

#include "securecopy/ptyrun.h"

namespace flicklet {

// The secure-copy worker: runs scp on a pseudo-terminal, one copy at a time,
// on the thread it lives on, and reports each line's meaning through its
// signals (queued to the controller's thread). Answers come back through
// writeAnswer, which any thread may call.
class SCPTransfer final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SCPTransfer)

 public:
  enum class WriteResult { Written, RunOver, Failed };

  explicit SCPTransfer(QObject* parent = nullptr);
  ~SCPTransfer() override;

  // Thread-safe. Writes the answer to the terminal of that run.
  WriteResult writeAnswer(quint64 runId, const QByteArray& bytes);
  // Thread-safe. Ends the run's tool (SIGTERM, then SIGKILL), or makes a run
  // not yet started end at once as cancelled.
  void terminateRun(quint64 runId);
  // Thread-safe. Ends whatever runs and skips every later request.
  void shutDown();

 public slots:
  // One copy, to its end. scpType 0 copies item to connect (an upload);
  // anything else copies connect to item.
  void scpConnect(quint64 runId, const QByteArray& connect, const QByteArray& port,
                  const QByteArray& item, int scpType, const QString& searchFolder);

 signals:
  void clearLog(quint64 runId);
  void addToLog(quint64 runId, const QString& text);
  void setSCPPID(quint64 runId, int pid);
  void authenticateWithPrompt(quint64 runId, const QString& prompt, bool passphrase);
  void passError(quint64 runId);
  void sessionError(quint64 runId, const QString& line);
  void getContinueQueryWithString(quint64 runId, const QString& notice);
  void secureCopy(quint64 runId);
  void fileCopying(quint64 runId, const QString& fileName, const QString& percent,
                   const QString& eta, const QString& amount);
  void secureCopyFinishedWithStatus(quint64 runId, int status);

 private:
  void converse(quint64 runId);

  PtyRun m_run;
  QSet<quint64> m_cancelledBeforeStart;  // under m_run's lock
  std::atomic<bool> m_shutDown{false};
};

}  // namespace flicklet
