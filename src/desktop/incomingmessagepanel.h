#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace flicklet {

// The incoming message panel: who sent the message, from which host, the
// text (always plain text: peers' markup is shown as it is), and Reply,
// Copy Text, Open URL, Call and OK. The buttons only report; the engine
// decides and orders the panel out. Closing the panel by any other means
// (the window's close button, Escape) reports a dismissal, so every message
// shown is acknowledged.
class IncomingMessagePanel final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(IncomingMessagePanel)

 public:
  explicit IncomingMessagePanel(QWidget* parent = nullptr);
  ~IncomingMessagePanel() override;

  // Shows the message centred on the screen and in front.
  void showMessage(const QString& fromSender, const QString& senderAddress, const QString& text,
                   bool showOpenURL, bool showOpenPhone);
  void orderOut();

  QString fromSenderText() const;
  QString senderAddressText() const;
  QString messageText() const;
  bool openURLButtonVisible() const;
  bool openPhoneButtonVisible() const;

 signals:
  void replyClicked();
  void copyTextClicked();
  void openURLClicked();
  void openPhoneClicked();
  void dismissClicked();

 protected:
  void reject() override;

 private:
  QLabel* m_fromSender;
  QLabel* m_senderAddress;
  QPlainTextEdit* m_text;
  QPushButton* m_reply;
  QPushButton* m_copyText;
  QPushButton* m_openURL;
  QPushButton* m_openPhone;
  QPushButton* m_ok;
};

}  // namespace flicklet
