#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

class PeerWindows;

// The incoming message panel's logic: a chat line or clipboard push from a
// peer is shown (as plain text) with Reply, Copy, open-link, call and OK,
// recorded in the recent-messages menu, and acknowledged with a receipt to
// the address it came from when the panel closes.
class IncomingMessages final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(IncomingMessages)

 public:
  static constexpr int kMaxRecentMessages = 5;
  static constexpr int kReplyQuoteLength = 60;
  static constexpr char kNoRecentMessagesTitle[] = "no recent messages";
  static constexpr char kClearListTitle[] = "Clear List";

  using UrlOpener = std::function<bool(const QUrl&)>;

  // The state the panel shows and the roles it answers through.
  struct Context {
    const ControllerServices& services;
    ChatAndClipboard& chat;
    PeerWindows& peerWindows;
    std::function<void(const QString&)> sendReturnReceipt;
  };
  explicit IncomingMessages(Context context);
  ~IncomingMessages() override;

  // The web-address button's rule: at least 7 characters, no blank, and
  // "http://" in the first 7, "https://" in the first 8 or "www." in the
  // first 5.
  static bool showsURLButton(const QString& text);
  // What the open-link action opens: the trimmed text ("http://" put in
  // front when it holds no "http"), only when it parses as an http or https
  // address with a host.
  static std::optional<QUrl> webAddressFor(const QString& text);
  // Phone numbers the text holds, as written, for the region (ISO code; the
  // system's when empty).
  static QStringList phoneNumbersIn(const QString& text, const QString& region = QString());
  // "tel:" and the number's digits (a leading "+" kept); nothing when it has
  // no digits.
  static std::optional<QUrl> telephoneAddressFor(const QString& number);
  // "re: " and the first 60 characters of the text, then "...".
  static QString replyPrefill(const QString& text);

  // A received chat line or clipboard push, from the peer at peerAddress.
  void showIncomingMessage(const QString& line, const QString& peerAddress);
  // A recent-messages item chosen again.
  void displayPreviousMessage(const QString& title);

  // The panel's actions.
  void incomingInfo_Dismiss();
  void incomingInfo_Reply();
  void incomingInfo_CopyText();
  void incomingInfo_OpenURL();
  void incomingInfo_OpenPhone();

  // The recent-messages menu: titles, newest first.
  QStringList recentMessageTitles() const { return m_recentTitles; }
  // At start-up: the menu from the stored messages.
  void loadRecentMessages();
  void clearRecentIncomingMessagesMenu();

  // Opens links and numbers; the desktop's URL handler by default.
  void setUrlOpener(UrlOpener opener);

  // The message on the panel.
  QString shownText() const { return m_text; }
  QString shownHost() const { return m_host; }

 private:
  void recordRecentMessage(const QString& text, const QString& line, const QString& peerAddress);
  void publishRecentMessages();
  void showPanel(bool showPhone);

  Context m_c;
  UrlOpener m_openUrl;
  QStringList m_recentTitles;
  // Where each recent message came from (this run only): its receipt goes
  // there when it is shown again.
  QHash<QString, QString> m_addressForTitle;
  QString m_text;
  QString m_host;
  QString m_user;
  bool m_phoneShown = false;
  bool m_loaded = false;  // the titles were read from the store
};

}  // namespace flicklet
