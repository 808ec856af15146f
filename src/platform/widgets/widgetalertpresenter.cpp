/*
 * Shows alerts as message boxes that report back through a continuation. showAlert builds a box,
 * lists it in m_open and returns at once; when the box finishes, its handler takes it off the
 * list, turns the clicked button into an index and calls the continuation. Each box deletes itself
 * on closing, and the destructor deletes those still open.
 */
#include "platform/widgets/widgetalertpresenter.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>

namespace flicklet {

namespace {

QMessageBox::Icon iconFor(AlertStyle style) {
  switch (style) {
    case AlertStyle::Informational:
      return QMessageBox::Information;
    case AlertStyle::Warning:
      return QMessageBox::Warning;
    case AlertStyle::Critical:
      return QMessageBox::Critical;
  }
  // Reached only by a value outside the enumerators.
  return QMessageBox::Warning;
}

}  // namespace

WidgetAlertPresenter::WidgetAlertPresenter(QWidget* parentWindow) : m_parentWindow(parentWindow) {}

WidgetAlertPresenter::~WidgetAlertPresenter() {
  // Boxes still open go with the presenter; their continuations never run.
  for (const QPointer<QMessageBox>& box : std::as_const(m_open)) {
    // The pointer is null when something else, such as the parent window, has already deleted the
    // box.
    if (box) {
      // Cut off before the deletion, so that no signal from the dying box can reach the handler
      // and this half-destroyed presenter.
      box->disconnect();
      delete box.data();
    }
  }
}

QList<QMessageBox*> WidgetAlertPresenter::openBoxes() const {
  QList<QMessageBox*> boxes;
  for (const QPointer<QMessageBox>& box : m_open) {
    if (box) {
      boxes.append(box.data());
    }
  }
  return boxes;
}

void WidgetAlertPresenter::showAlert(const AlertRequest& request, Continuation done) {
  // If the parent window has been destroyed since, its QPointer is null and the box opens without
  // a parent.
  auto* box = new QMessageBox(m_parentWindow.data());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(iconFor(request.style));
  box->setWindowTitle(QGuiApplication::applicationDisplayName());
  box->setTextFormat(Qt::PlainText);
  box->setText(request.title);
  box->setInformativeText(request.informativeText);
  // The informative label does not follow setTextFormat; peer text must
  // never be read as markup.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }

  QStringList titles = request.buttons;
  if (titles.isEmpty()) {
    titles.append(QStringLiteral("OK"));
  }
  // One role for all buttons keeps them in the given order.
  auto buttons = std::make_shared<QList<QAbstractButton*>>();
  for (const QString& title : std::as_const(titles)) {
    QPushButton* button = box->addButton(title, QMessageBox::ActionRole);
    buttons->append(button);
  }
  // There is at least one button here, since an empty list was given "OK" above.
  box->setDefaultButton(qobject_cast<QPushButton*>(buttons->first()));
  // Escape answers a lone button or one titled "Cancel", as users expect.
  if (buttons->size() == 1) {
    box->setEscapeButton(buttons->first());
  } else if (const qsizetype cancel = titles.indexOf(QStringLiteral("Cancel")); cancel >= 0) {
    box->setEscapeButton(buttons->at(cancel));
  }

  QCheckBox* checkbox = nullptr;
  if (!request.checkboxText.isEmpty()) {
    checkbox = new QCheckBox(request.checkboxText, box);
    box->setCheckBox(checkbox);
  }

  m_open.append(QPointer<QMessageBox>(box));
  QObject::connect(box, &QMessageBox::finished, box,
                   [this, box, buttons, checkbox, done = std::move(done)](int) {
                     // Removed before the continuation runs: if that destroys the presenter, the
                     // destructor does not find and delete the box that is still emitting.
                     m_open.removeAll(QPointer<QMessageBox>(box));
                     AlertAnswer answer;
                     // The index refers to the order in the request: with "Delete" and "Cancel",
                     // the second gives 1. It is -1 when no button was clicked.
                     answer.buttonIndex = int(buttons->indexOf(box->clickedButton()));
                     answer.checkboxChecked = checkbox != nullptr && checkbox->isChecked();
                     if (done) {
                       done(answer);
                     }
                   });
  box->open();
  box->raise();
  box->activateWindow();
}

}  // namespace flicklet
