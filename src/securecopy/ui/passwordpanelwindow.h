#pragma once

#include <QWidget>

#include "securecopy/passwordpanel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace flicklet {

// The secure-copy password panel: the tool's prompt, a password field, the
// keychain switch, a status line with a busy indicator, and Authenticate /
// Cancel. A non-modal window; the answers go to the handlers.
class PasswordPanelWindow final : public QWidget, public PasswordPanel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PasswordPanelWindow)

 public:
  explicit PasswordPanelWindow(QWidget* parent = nullptr);
  ~PasswordPanelWindow() override;

  void setHandlers(AuthenticateHandler authenticate, CancelHandler cancel) override;
  void showPanel(const QString& prompt) override;
  void closePanel() override;
  void setErrorText(const QString& text) override;
  void setProgressAnimating(bool animating) override;

  QLabel* passPromptField() const { return m_passPromptField; }
  QLineEdit* passwordField() const { return m_passwordField; }
  QCheckBox* addToKeychainSwitch() const { return m_addToKeychainSwitch; }
  QLabel* passErrorField() const { return m_passErrorField; }
  QProgressBar* authProgBar() const { return m_authProgBar; }
  QPushButton* authenticateButton() const { return m_authenticateButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void handleAuthenticate();
  void handleCancel();

  AuthenticateHandler m_authenticate;
  CancelHandler m_cancel;
  QLabel* m_passPromptField = nullptr;
  QLineEdit* m_passwordField = nullptr;
  QCheckBox* m_addToKeychainSwitch = nullptr;
  QLabel* m_passErrorField = nullptr;
  QProgressBar* m_authProgBar = nullptr;
  QPushButton* m_authenticateButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  bool m_closingFromCode = false;
};

}  // namespace flicklet
