/*
 * Asks for a password in a small window that stays on top and hands the answer to two callbacks.
 * The owner sets the handlers, shows the panel with a prompt, and later closes it with
 * closePanel(). Authenticate and Cancel leave the window open, so the owner can report an error or
 * show progress in it. A close by hand counts as a cancel, and a flag tells it apart from a close
 * by the owner.
 */
#include "securecopy/ui/passwordpanelwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "securecopy/stringtables.h"

namespace flicklet {

PasswordPanelWindow::PasswordPanelWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_passPromptField(new QLabel(this)),
      m_passwordField(new QLineEdit(this)),
      m_addToKeychainSwitch(new QCheckBox(appText("Add password to keychain"), this)),
      m_passErrorField(new QLabel(this)),
      m_authProgBar(new QProgressBar(this)),
      m_authenticateButton(new QPushButton(appText("Authenticate"), this)),
      m_cancelButton(new QPushButton(appText("Cancel"), this)) {
  setWindowTitle(appText("Password"));
  m_passPromptField->setTextFormat(Qt::PlainText);
  m_passPromptField->setWordWrap(true);
  m_passErrorField->setTextFormat(Qt::PlainText);
  m_passwordField->setEchoMode(QLineEdit::Password);
  // With input methods off, key presses go straight to the field without a composition step.
  m_passwordField->setAttribute(Qt::WA_InputMethodEnabled, false);
  m_addToKeychainSwitch->setChecked(true);
  // A range of 0 to 0 makes Qt draw a moving busy bar instead of a percentage.
  m_authProgBar->setRange(0, 0);
  m_authProgBar->setTextVisible(false);
  m_authProgBar->setVisible(false);
  m_authenticateButton->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_authProgBar, 1);
  buttons->addStretch();
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_authenticateButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_passPromptField);
  layout->addWidget(m_passwordField);
  layout->addWidget(m_addToKeychainSwitch);
  layout->addWidget(m_passErrorField);
  layout->addLayout(buttons);
  setMinimumWidth(380);

  connect(m_authenticateButton, &QPushButton::clicked, this,
          &PasswordPanelWindow::handleAuthenticate);
  // Return needs its own connection, since a default button reacts to it only inside a QDialog and
  // this is a plain QWidget.
  connect(m_passwordField, &QLineEdit::returnPressed, this,
          &PasswordPanelWindow::handleAuthenticate);
  connect(m_cancelButton, &QPushButton::clicked, this, &PasswordPanelWindow::handleCancel);
}

PasswordPanelWindow::~PasswordPanelWindow() = default;

void PasswordPanelWindow::setHandlers(AuthenticateHandler authenticate, CancelHandler cancel) {
  m_authenticate = std::move(authenticate);
  m_cancel = std::move(cancel);
}

void PasswordPanelWindow::showPanel(const QString& prompt) {
  m_passPromptField->setText(prompt);
  // The size must follow the new prompt before the window is centred, because the position is
  // worked out from rect().
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
  show();
  raise();
  activateWindow();
  m_passwordField->setFocus();
  // Text left from an earlier attempt is selected, so typing replaces it.
  m_passwordField->selectAll();
}

void PasswordPanelWindow::closePanel() {
  // close() runs closeEvent() before it returns. The flag must be set around it, or the owner's
  // own close would come back to it as a cancel.
  m_closingFromCode = true;
  m_passwordField->clear();
  close();
  m_closingFromCode = false;
}

void PasswordPanelWindow::setErrorText(const QString& text) {
  m_passErrorField->setText(text);
}

void PasswordPanelWindow::setProgressAnimating(bool animating) {
  m_authProgBar->setVisible(animating);
}

void PasswordPanelWindow::closeEvent(QCloseEvent* event) {
  // Closing the window by hand is the panel's Cancel.
  if (!m_closingFromCode && m_cancel) {
    // The field is emptied before the handler runs, so a handler that needs the password can't
    // read it from here.
    m_passwordField->clear();
    QWidget::closeEvent(event);
    m_cancel();
    return;
  }
  QWidget::closeEvent(event);
}

void PasswordPanelWindow::handleAuthenticate() {
  const QString password = m_passwordField->text();
  if (m_authenticate) {
    m_authenticate(password, m_addToKeychainSwitch->isChecked());
  }
}

void PasswordPanelWindow::handleCancel() {
  if (m_cancel) {
    m_cancel();
  }
}

}  // namespace flicklet
