#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace flicklet {

class dealWithTheData;

// The window for adding a destination by hand: a host (name or IPv4
// address, optionally ":port"), a nickname and the iOS mark. A host that
// would not make a valid entry is refused in the window itself.
class AddDestinationDialog final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AddDestinationDialog)

 public:
  explicit AddDestinationDialog(dealWithTheData& controller, QWidget* parent = nullptr);
  ~AddDestinationDialog() override;

  // The controller's requests of this window.
  void setIOSChecked(bool checked);
  // Empties the fields for the next use and shows the window in front.
  void present();

  QLineEdit& hostField() { return *m_host; }
  QLineEdit& nicknameField() { return *m_nickname; }
  QCheckBox& iOSCheckBox() { return *m_iOS; }
  QString errorText() const;

 public slots:
  void addAdditionalDestinationAction();

 private:
  dealWithTheData& m_c;
  QLineEdit* m_host;
  QLineEdit* m_nickname;
  QCheckBox* m_iOS;
  QLabel* m_error;
};

}  // namespace flicklet
