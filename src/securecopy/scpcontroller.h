#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <deque>

#include "engine/ports/securecopyservices.h"

namespace flicklet {

class AlertPresenter;
class Keychain;
class PasswordPanel;
class SCPTransfer;
class SecureCopyDisplay;

// Told when a secure copy has ended (the older secure-copy window's delegate).
class SecureCopyDelegate {
 public:
  SecureCopyDelegate() = default;
  virtual ~SecureCopyDelegate() = default;
  SecureCopyDelegate(const SecureCopyDelegate&) = delete;
  SecureCopyDelegate& operator=(const SecureCopyDelegate&) = delete;

  virtual void scpFinished() = 0;
};
class Settings;

// The main-thread side of every secure copy: starts validation uploads and
// uploads on the worker, answers password prompts (keychain first, then the
// panel) and host-key questions, shows progress and errors, and ends or
// cancels the transfer in the central controller.
class SCPController final : public QObject, public SecureCopyService {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SCPController)

 public:
  // A password longer than this many UTF-8 bytes is refused, never cut.
  static constexpr qsizetype kMaxPasswordBytes = 254;

  SCPController(Settings& settings, AlertPresenter& alerts, Keychain& keychain,
                PasswordPanel& passwordPanel, SecureCopyDisplay& display,
                QObject* parent = nullptr);
  ~SCPController() override;

  // The central controller (myDeal); set once the interface has loaded.
  void setHost(SecureCopyHost* host) { m_myDeal = host; }

  void beginSCPUpload(const QString& path, const QString& remoteUser, const QString& remoteHost,
                      const QString& remotePath) override;
  void beginSCPUploadValidation(const QString& path, const QString& remoteUser,
                                const QString& remoteHost, const QString& remotePath) override;
  void isValidation(bool validation) override;
  void cancelSCPaction() override;
  void cancelSCP() override;
  void stopAuthProgressBarAnimation() override;
  bool keychainStorePassword(const QString& service, const QString& account,
                             const QString& password) override;

  // The password panel's Authenticate.
  void authenticate(const QString& password, bool addToKeychain);

  bool firstPasswordPrompt() const { return m_firstPasswordPrompt; }
  void setFirstPasswordPrompt(bool value) { m_firstPasswordPrompt = value; }
  bool gotPasswordFromKeychain() const { return m_gotPasswordFromKeychain; }
  void setGotPasswordFromKeychain(bool value) { m_gotPasswordFromKeychain = value; }

  QString currentUser() const { return m_currentUser; }
  QString currentHost() const { return m_currentHost; }
  QString scpFileName() const { return m_scpFileName; }
  int scppid() const { return m_scppid; }
  // Whether the newest run is a validation / has been cancelled.
  bool validationFlag() const;
  bool cancelThisSCPTransfer() const;
  // Runs asked for and not yet ended.
  int pendingRuns() const { return static_cast<int>(m_runs.size()); }

  // The texts of the secure-copy window's progress fields.
  QString connectProgMsg() const { return m_connectProgMsg; }
  QString percentDoneText() const { return m_percentDoneText; }
  QString etaText() const { return m_etaText; }
  QString bytesCopiedText() const { return m_bytesCopiedText; }
  QString scpLog() const { return m_scpLog; }

  // Whether a password is one the terminal can take: valid UTF-8 of at most
  // kMaxPasswordBytes bytes without control characters.
  static bool isAcceptablePassword(const QByteArray& password);

  // The older secure-copy window's side. Row 1 of its copy type sends an
  // item to its own path on the server instead of the remote path.
  void setCopyTypeRow(int row) { m_copyTypeRow = row; }
  int copyTypeRow() const { return m_copyTypeRow; }
  void setScpFileName(const QString& path) { m_scpFileName = path; }
  // Told scpFinished once at the end of each copy; not owned. A null
  // delegate is refused (logged), as the window never clears it.
  void setDelegate(SecureCopyDelegate* delegate);
  SecureCopyDelegate* delegate() const { return m_scpDelegate; }

 signals:
  // A run has ended (after its end has been handled).
  void runEnded(int status);

 private:
  struct Run {
    quint64 id = 0;
    QString user;
    QString host;
    QString item;
    bool validation = false;
    bool cancelled = false;
  };

  bool startRun(const QString& path, const QString& remoteUser, const QString& remoteHost,
                const QString& remotePath, bool validation);
  Run* findRun(quint64 runId);
  bool retrievePasswordFromKeychain(const Run& run);
  void write(quint64 runId, QByteArray text);
  void showAuthenticationPanel(quint64 runId, const QString& prompt, bool passphrase);
  void openKeychainAccess();

  void handleClearLog(quint64 runId);
  void handleAddToLog(quint64 runId, const QString& text);
  void handleSetSCPPID(quint64 runId, int pid);
  void handleAuthenticateWithPrompt(quint64 runId, const QString& prompt, bool passphrase);
  void handlePassError(quint64 runId);
  void handleSessionError(quint64 runId, const QString& line);
  void handleGetContinueQuery(quint64 runId, const QString& notice);
  void handleSecureCopy(quint64 runId);
  void handleFileCopying(quint64 runId, const QString& fileName, const QString& percent,
                         const QString& eta, const QString& amount);
  void handleSecureCopyFinished(quint64 runId, int status);

  Settings& m_settings;
  AlertPresenter& m_alerts;
  Keychain& m_keychain;
  PasswordPanel& m_passwordPanel;
  SecureCopyDisplay& m_display;
  SecureCopyHost* m_myDeal = nullptr;
  SecureCopyDelegate* m_scpDelegate = nullptr;
  int m_copyTypeRow = 0;

  QThread m_workerThread;
  SCPTransfer* m_scp = nullptr;
  std::deque<Run> m_runs;
  quint64 m_nextRunId = 1;

  QString m_currentUser;
  QString m_currentHost;
  QString m_scpFileName;
  bool m_firstPasswordPrompt = false;
  bool m_gotPasswordFromKeychain = false;
  int m_scppid = 0;
  quint64 m_panelRun = 0;
  bool m_panelForPassphrase = false;
  bool m_endingRun = false;

  QString m_connectProgMsg;
  QString m_percentDoneText;
  QString m_etaText;
  QString m_bytesCopiedText;
  QString m_scpLog;
};

}  // namespace flicklet
