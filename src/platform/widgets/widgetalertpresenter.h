#pragma once

#include <QList>
#include <QPointer>
#include <QtGlobal>

#include "platform/alerts.h"

class QMessageBox;
class QWidget;

namespace flicklet {

// Alerts as message boxes that never run a nested event loop: each box is
// opened window-modal (open(), never exec()) and its answer reaches the
// continuation when the user closes it. Texts are shown as plain text. The
// buttons stand left to right in the order given, the first as the default.
class WidgetAlertPresenter final : public AlertPresenter {
  Q_DISABLE_COPY_MOVE(WidgetAlertPresenter)

 public:
  // parentWindow may be null (the program has no main window).
  explicit WidgetAlertPresenter(QWidget* parentWindow = nullptr);
  ~WidgetAlertPresenter() override;

  void showAlert(const AlertRequest& request, Continuation done) override;

  // The boxes still open (for tests).
  QList<QMessageBox*> openBoxes() const;

 private:
  QPointer<QWidget> m_parentWindow;
  QList<QPointer<QMessageBox>> m_open;
};

}  // namespace flicklet
