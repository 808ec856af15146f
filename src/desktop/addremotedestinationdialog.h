#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace flicklet {

class dealWithTheData;
struct RemoteDestinationForm;

// The window for adding a remote secure-copy destination: host, user,
// password (kept in the keychain only), remote path and nickname. The
// Authenticate toggle runs a validation copy through the secure-copy
// controller, which adds the destination when it succeeds; Add adds it
// without a check.
class AddRemoteDestinationDialog final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AddRemoteDestinationDialog)

 public:
  explicit AddRemoteDestinationDialog(dealWithTheData& controller, QWidget* parent = nullptr);
  ~AddRemoteDestinationDialog() override;

  // The controller's requests of this window: the toggle and its progress.
  void setValidationRunning(bool running);
  void present();

  QLineEdit& hostField() { return *m_host; }
  QLineEdit& userField() { return *m_user; }
  QLineEdit& passwordField() { return *m_password; }
  QLineEdit& pathField() { return *m_path; }
  QLineEdit& nicknameField() { return *m_nickname; }
  QPushButton& authenticateButton() { return *m_authenticate; }
  QString errorText() const;

 public slots:
  void validateAdditionalRemoteDestinationAction();
  void addAdditionalRemoteDestinationAction();

 private:
  RemoteDestinationForm form() const;
  void showError(const QString& text);

  dealWithTheData& m_c;
  QLineEdit* m_host;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QLineEdit* m_path;
  QLineEdit* m_nickname;
  QPushButton* m_authenticate;
  QProgressBar* m_progress;
  QLabel* m_error;
};

}  // namespace flicklet
