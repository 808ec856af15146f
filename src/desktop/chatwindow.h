#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace flicklet {

// The chat composer: the host the message goes to (shown, not editable) and
// a plain-text message field that may hold line breaks. Send (also
// Ctrl+Return) hands recipient and text to the send handler, which is the
// controller's send button entry; the controller closes the window once the
// message is on its way. Cancel, Escape and the close button close it
// without sending. Plain Return inserts a line break.
class ChatWindow final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ChatWindow)

 public:
  using SendHandler = std::function<void(const QString& recipient, const QString& text)>;

  static const QString kTitle;  // "Send Message"

  explicit ChatWindow(SendHandler onSend, QWidget* parent = nullptr);
  ~ChatWindow() override;

  // Fills the recipient and the text, centres the window on the screen,
  // brings it to the front as the active window, and puts the cursor at
  // the end of the text.
  void show(const QString& recipient, const QString& text);
  using QDialog::show;

  QString recipient() const;
  QString text() const;

  // The Send button's action.
  void sendChatMessageFromButton();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SendHandler m_onSend;
  QLineEdit* m_recipient;
  QPlainTextEdit* m_input;
  QPushButton* m_send;
  QPushButton* m_cancel;
};

}  // namespace flicklet
