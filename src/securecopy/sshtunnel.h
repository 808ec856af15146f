#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include "securecopy/sshtunnelpanel.h"

namespace flicklet {

class AlertPresenter;
class Keychain;
class Settings;
class SSHTunnelAuth;

// The tunnel window controller: checks and normalises the fields, remembers
// remote hosts, starts ssh on its worker, answers its prompts (keychain first,
// then the password view) and host-key questions, shows the information
// window once the tunnel is up, and closes it by ending the tool.
class SSHTunnel final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SSHTunnel)

 public:
  static constexpr int kMaxTunneledHosts = 10;

  SSHTunnel(Settings& settings, AlertPresenter& alerts, Keychain& keychain, SSHTunnelPanel& panel,
            QObject* parent = nullptr);
  ~SSHTunnel() override;

  void displayWindow();
  void startTunnel();
  void cancelTunnelCreation();
  void authenticate(const QString& password, bool addToKeychain);
  void acceptHost();
  void refuseHost();
  void closeTunnel();
  void addTunneledHostToDefaults(const QString& host);

  bool firstPasswordPrompt() const { return m_firstPasswordPrompt; }
  bool gotPasswordFromKeychain() const { return m_gotPasswordFromKeychain; }
  int sshpid() const { return m_sshpid; }
  bool isTunnelRunning() const { return m_runId != 0; }
  bool isTunnelCreated() const { return m_created; }

 signals:
  void tunnelEnded(int status);

 private:
  bool retrievePasswordFromKeychain();
  void write(QByteArray text);
  void showPasswordView(const QString& prompt);
  void fieldsError();

  void handleSetSSHPID(quint64 runId, int pid);
  void handleAuthenticateWithPrompt(quint64 runId, const QString& prompt, bool passphrase);
  void handlePassError(quint64 runId);
  void handleGetContinueQuery(quint64 runId, const QString& notice);
  void handleConnectionError(quint64 runId, const QString& text);
  void handleTunnelCreated(quint64 runId);
  void handleTunnelEnded(quint64 runId, int status, const QString& lastLine);

  Settings& m_settings;
  AlertPresenter& m_alerts;
  Keychain& m_keychain;
  SSHTunnelPanel& m_panel;

  QThread m_workerThread;
  SSHTunnelAuth* m_ssh = nullptr;

  bool m_firstPasswordPrompt = false;
  bool m_gotPasswordFromKeychain = false;
  bool m_promptForPassphrase = false;
  int m_sshpid = 0;
  quint64 m_nextRunId = 1;
  quint64 m_runId = 0;
  bool m_created = false;
  bool m_errorShown = false;
  bool m_cancelled = false;
  SSHTunnelPanel::Fields m_tunnel;  // the fields the running tunnel was started with
};

}  // namespace flicklet
