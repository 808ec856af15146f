#pragma once

#include <QVariantMap>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace flicklet {

class SCPController;
class SecureCopyDelegate;
class Settings;

// The older secure-copy window: destination server, user, path and port,
// the local item, the recent copies, the copy type and a log. No other part
// of the program opens it; its methods are kept with the controller's side.
class SecureCopyWindow final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SecureCopyWindow)

 public:
  SecureCopyWindow(SCPController& controller, Settings& settings, QWidget* parent = nullptr);
  ~SecureCopyWindow() override;

  void getSecureCopyWindowForFile(const QString& file, int scpType, const QString& copyToPath,
                                  const QString& fromHost, const QString& userName,
                                  SecureCopyDelegate* delegate);
  void cancelSCPDialog();
  void chooseLocalFile();
  void chooseLocalFileOpenPanelDidEnd(bool accepted, const QStringList& paths);
  void selectFromRecentSCPs(int index);
  void dropImageViewChanged(const QVariantMap& info);
  void umTextFieldContentsChanged(const QVariantMap& info);
  void testMe();

  QComboBox* destServerField() const { return m_destServerField; }
  QLineEdit* destUserNameField() const { return m_destUserNameField; }
  QLineEdit* destPathField() const { return m_destPathField; }
  QLineEdit* destPortField() const { return m_destPortField; }
  QLineEdit* localFileField() const { return m_localFileField; }
  QComboBox* recentCopiesList() const { return m_recentCopiesList; }
  int copyTypeRow() const;
  QFileDialog* openPanel() const { return m_openPanel; }

 private:
  SCPController& m_controller;
  Settings& m_settings;
  QComboBox* m_destServerField = nullptr;
  QLineEdit* m_destUserNameField = nullptr;
  QLineEdit* m_destPathField = nullptr;
  QLineEdit* m_destPortField = nullptr;
  QLineEdit* m_localFileField = nullptr;
  QComboBox* m_recentCopiesList = nullptr;
  QButtonGroup* m_copyType = nullptr;
  QLabel* m_connectProgMsg = nullptr;
  QPlainTextEdit* m_scpLogField = nullptr;
  QFileDialog* m_openPanel = nullptr;
};

}  // namespace flicklet
