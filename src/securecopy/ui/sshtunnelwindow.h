/*
 * Implements the tunnel panel interface as a Qt widget. A caller fills the fields, switches
 * between the three stacked views and sets the busy states through the overrides; user input comes
 * back through fields() and the Actions handed to setActions. The child widgets are held as plain
 * pointers, set up behind the private make functions and exposed by the accessors. QWidget has to
 * stay the first base class, because Qt's moc expects the QObject base in that place.
 */
#pragma once

#include <QWidget>

#include "securecopy/sshtunnelpanel.h"

// Forward declarations are enough here, since these classes appear only as pointers. Code that
// calls into a widget returned by an accessor must include that widget's own Qt header.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace flicklet {

// The tunnel panel with its three views (creation, password, host key) and
// the small information window of an open tunnel.
class SSHTunnelWindow final : public QWidget, public SSHTunnelPanel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SSHTunnelWindow)

 public:
  explicit SSHTunnelWindow(QWidget* parent = nullptr);
  ~SSHTunnelWindow() override;

  void setActions(Actions actions) override;
  Fields fields() const override;
  void setTunnelHostChoices(const QStringList& hosts) override;
  void setRemoteHostChoices(const QStringList& hosts) override;
  void setTunnelHost(const QString& host) override;
  void setUserName(const QString& user) override;
  void setTunnelPort(const QString& port) override;
  // The remote port lives in a combo box, while the local and tunnel ports are line edits, so the
  // three port setters cannot share one widget call.
  void setRemotePort(const QString& port) override;
  void setLocalPort(const QString& port) override;
  void showCreationView(const QString& title) override;
  void showPasswordView(const QString& prompt) override;
  void showHostKeyView(const QString& msg, const QString& key) override;
  void setPassErrorText(const QString& text) override;
  void setStartEnabled(bool enabled) override;
  void setConnecting(bool connecting) override;
  void setAuthenticating(bool authenticating) override;
  void clearPassword() override;
  void closePanel() override;
  void showInformationWindow(const QString& title, const QStringList& items) override;
  void closeInformationWindow() override;

  // For tests and the window's own wiring.
  QComboBox* remoteHostField() const { return m_remoteHostField; }
  // These accessors are const but return non-const pointers, so even a const window lets its
  // caller change the child widgets.
  QComboBox* remotePortField() const { return m_remotePortField; }
  QLineEdit* localPortField() const { return m_localPortField; }
  QComboBox* tunnelHostField() const { return m_tunnelHostField; }
  QLineEdit* usernameField() const { return m_usernameField; }
  QLineEdit* tunnelPortField() const { return m_tunnelPortField; }
  QPushButton* startButton() const { return m_startButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  QLineEdit* passwordField() const { return m_passwordField; }
  QCheckBox* addToKeychainSwitch() const { return m_addToKeychainSwitch; }
  QPushButton* authenticateButton() const { return m_authenticateButton; }
  QLabel* passPromptField() const { return m_passPromptField; }
  QLabel* passErrorField() const { return m_passErrorField; }
  QLabel* unknownHostMsgField() const { return m_unknownHostMsgField; }
  QLabel* unknownHostKeyField() const { return m_unknownHostKeyField; }
  QPushButton* acceptHostButton() const { return m_acceptHostButton; }
  QPushButton* refuseHostButton() const { return m_refuseHostButton; }
  QStackedWidget* views() const { return m_views; }
  QWidget* sshtunnelWindow() const { return m_sshtunnelWindow; }
  QComboBox* sshTunnelInfoButton() const { return m_sshTunnelInfoButton; }
  QPushButton* closeTunnelButton() const { return m_closeTunnelButton; }

 private:
  QWidget* makeCreationView();
  QWidget* makePasswordView();
  QWidget* makeHostKeyView();
  // Returns nothing, unlike the three functions above, so whatever it builds has to be reached
  // through members.
  void makeInformationWindow();

  // Held by value, and setActions takes its argument by value too, so the caller's own object may
  // go away after the call. Anything its contents refer to must still live when they are used.
  Actions m_actions;
  QStackedWidget* m_views = nullptr;
  QWidget* m_tunnelCreationView = nullptr;
  QWidget* m_passpromptView = nullptr;
  QWidget* m_unknownHostView = nullptr;
  QComboBox* m_remoteHostField = nullptr;
  QComboBox* m_remotePortField = nullptr;
  QLineEdit* m_localPortField = nullptr;
  QComboBox* m_tunnelHostField = nullptr;
  QLineEdit* m_usernameField = nullptr;
  QLineEdit* m_tunnelPortField = nullptr;
  QPushButton* m_startButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QProgressBar* m_connectProgBar = nullptr;
  QLabel* m_connectMsg = nullptr;
  QLabel* m_passPromptField = nullptr;
  QLineEdit* m_passwordField = nullptr;
  QCheckBox* m_addToKeychainSwitch = nullptr;
  QLabel* m_passErrorField = nullptr;
  QProgressBar* m_authProgBar = nullptr;
  QLabel* m_authProgMsg = nullptr;
  QPushButton* m_authenticateButton = nullptr;
  QLabel* m_unknownHostMsgField = nullptr;
  QLabel* m_unknownHostKeyField = nullptr;
  QPushButton* m_acceptHostButton = nullptr;
  QPushButton* m_refuseHostButton = nullptr;
  QWidget* m_sshtunnelWindow = nullptr;
  // A combo box in spite of its name, so QPushButton calls and signals do not apply to it.
  QComboBox* m_sshTunnelInfoButton = nullptr;
  QPushButton* m_closeTunnelButton = nullptr;
};

}  // namespace flicklet
