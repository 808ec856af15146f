#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace flicklet {

// The tunnel panel (creation, password and host-key views) and the
// information window of an open tunnel, as the tunnel controller drives them.
class SSHTunnelPanel {
 public:
  struct Fields {
    QString remoteHost;
    QString remotePort;
    QString localPort;
    QString tunnelHost;
    QString userName;
    QString tunnelPort;
  };

  // The panel's buttons.
  struct Actions {
    std::function<void()> startTunnel;
    std::function<void()> cancelTunnelCreation;
    std::function<void(const QString& password, bool addToKeychain)> authenticate;
    std::function<void()> acceptHost;
    std::function<void()> refuseHost;
    std::function<void()> closeTunnel;
  };

  SSHTunnelPanel() = default;
  virtual ~SSHTunnelPanel() = default;
  SSHTunnelPanel(const SSHTunnelPanel&) = delete;
  SSHTunnelPanel& operator=(const SSHTunnelPanel&) = delete;

  virtual void setActions(Actions actions) = 0;
  virtual Fields fields() const = 0;

  virtual void setTunnelHostChoices(const QStringList& hosts) = 0;
  virtual void setRemoteHostChoices(const QStringList& hosts) = 0;
  virtual void setTunnelHost(const QString& host) = 0;
  virtual void setUserName(const QString& user) = 0;
  virtual void setTunnelPort(const QString& port) = 0;
  virtual void setRemotePort(const QString& port) = 0;
  virtual void setLocalPort(const QString& port) = 0;

  // Shows the panel with its creation view and the title.
  virtual void showCreationView(const QString& title) = 0;
  virtual void showPasswordView(const QString& prompt) = 0;
  virtual void showHostKeyView(const QString& msg, const QString& key) = 0;
  virtual void setPassErrorText(const QString& text) = 0;
  virtual void setStartEnabled(bool enabled) = 0;
  // connectProgBar and connectMsg while connecting.
  virtual void setConnecting(bool connecting) = 0;
  // authProgBar and authProgMsg while a password is checked.
  virtual void setAuthenticating(bool authenticating) = 0;
  virtual void clearPassword() = 0;
  virtual void closePanel() = 0;

  virtual void showInformationWindow(const QString& title, const QStringList& items) = 0;
  virtual void closeInformationWindow() = 0;
};

}  // namespace flicklet
