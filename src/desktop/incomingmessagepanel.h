#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QMenu;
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

  // Rebuilds a recent-messages menu: "no recent messages" alone, or the
  // titles (newest first), a separator and "Clear List".
  static void fillRecentMessagesMenu(QMenu& menu, const QStringList& titles,
                                     const std::function<void(const QString&)>& onPick,
                                     const std::function<void()>& onClear);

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
