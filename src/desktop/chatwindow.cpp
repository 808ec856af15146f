/*
 * Shows a recipient and an editable text, and passes both to a handler given at construction. The
 * button and the keyboard shortcut meet in one click of the send button, so there is a single way
 * out for a message. Sending does not close the window or clear the text; that is left to whoever
 * owns it. The same window can be shown again, each time with new content.
 */
#include "desktop/chatwindow.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

#include <utility>

#include "platform/widgets/dialogsizing.h"

namespace flicklet {

const QString ChatWindow::kTitle = QStringLiteral("Send Message");

ChatWindow::ChatWindow(SendHandler onSend, QWidget* parent)
    : QDialog(parent),
      m_onSend(std::move(onSend)),
      m_recipient(new QLineEdit(this)),
      m_input(new QPlainTextEdit(this)),
      m_send(new QPushButton(QStringLiteral("Send"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(kTitle);
  setObjectName(QStringLiteral("chatWindow"));
  m_recipient->setObjectName(QStringLiteral("chatRecipient"));
  m_input->setObjectName(QStringLiteral("chatInputField"));
  m_send->setObjectName(QStringLiteral("chatSubmitButton"));
  m_cancel->setObjectName(QStringLiteral("chatCancelButton"));

  // The recipient is shown (and can be selected and copied), not typed.
  m_recipient->setReadOnly(true);
  // Reachable by mouse for copying, but skipped by Tab.
  m_recipient->setFocusPolicy(Qt::ClickFocus);
  m_input->setMinimumSize(360, 120);
  // Tab moves on to the buttons instead of putting a tab character in the message.
  m_input->setTabChangesFocus(true);
  m_input->setPlaceholderText(QStringLiteral("Message"));

  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("To:"), m_recipient);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_send);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(m_input, 1);
  layout->addLayout(buttons);

  // Return belongs to the text (a line break); Ctrl+Return, which the text
  // field leaves alone, reaches the window and sends (keyPressEvent).
  m_send->setDefault(true);
  // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take over as
  // the default button.
  m_cancel->setAutoDefault(false);
  m_send->setToolTip(QStringLiteral("Send the message (Ctrl+Return)"));

  connect(m_send, &QPushButton::clicked, this, &ChatWindow::sendChatMessageFromButton);
  connect(m_cancel, &QPushButton::clicked, this, &ChatWindow::reject);
}

ChatWindow::~ChatWindow() = default;

void ChatWindow::show(const QString& recipient, const QString& text) {
  m_recipient->setText(recipient);
  // Shows the beginning of a name too long for the field, not its end.
  m_recipient->setCursorPosition(0);
  // A reply quotes the wire form, whose line breaks are carriage returns.
  QString shown = text;
  // Pairs must go first: "a\r\nb" becomes "a\nb", while replacing single returns first would make
  // two breaks of it.
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  m_input->setPlainText(shown);
  m_input->moveCursor(QTextCursor::End);
  DialogSizing::fitToContent(*this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Measured after the resize and with the window frame included, since move() places the
    // frame's corner. With no screen the position is left alone.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::show();
  raise();
  activateWindow();
  m_input->setFocus(Qt::ActiveWindowFocusReason);
}

QString ChatWindow::recipient() const {
  return m_recipient->text();
}

QString ChatWindow::text() const {
  return m_input->toPlainText();
}

void ChatWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad's Enter carries KeypadModifier, which is masked out so that Ctrl+Enter there sends
  // too. Ctrl+Shift+Return does not match and goes to QDialog.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
    event->accept();
    // click() does nothing while the button is disabled, so the shortcut obeys the same state as
    // the mouse.
    m_send->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ChatWindow::sendChatMessageFromButton() {
  // An empty text is sent like any other: the send entry takes whatever
  // the field holds.
  if (m_onSend) {
    m_onSend(recipient(), text());
  }
}

}  // namespace flicklet
