/*
 * Checks what happens to a chat line from its arrival to the user's answer. The rule tests call
 * static functions that decide which addresses and phone numbers may be opened and how a reply
 * begins. The fixture tests feed whole wire lines to showIncomingMessage, which opens the panel,
 * remembers the message in the settings and keeps it as the shown one. The button handlers called
 * afterwards act on that shown message, so the order of calls matters.
 */
#include "engine/messages/incomingmessages.h"

#include "messagesfixture.h"

namespace flicklet::test {
namespace {

QString chat(const QString& user, const QString& text) {
  // Both values go in with one arg() call, so a "%1" or "%2" inside the user's name or text is not
  // replaced in turn. The host is the name the sender claims; the address the line came from is
  // passed separately.
  return QStringLiteral("incoming chat message*|*|fake.local,%1*|*|%2*|*|endChat\n")
      .arg(user, text);
}

TEST(IncomingMessagesRulesTest, UrlButtonRule) {
  struct Case {
    const char* text;
    bool shown;
  };
  const Case cases[] = {
      {"www.example.com", true}, {"www.example .com", false},
      {"http://x.org", true},    {"https://x.org", true},
      {"www.x", false},          {"see http://x.org", false},
      {"ftp://x.org/y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IncomingMessages::showsURLButton(QString::fromLatin1(c.text)), c.shown) << c.text;
  }
}

TEST(IncomingMessagesRulesTest, OnlyHttpAndHttpsAddressesOpen) {
  EXPECT_EQ(IncomingMessages::webAddressFor(QStringLiteral(" www.example.com\n"))->toString(),
            QStringLiteral("http://www.example.com"));
  EXPECT_TRUE(IncomingMessages::webAddressFor(QStringLiteral("https://x.org/a?b=c")));
  // These three contain "http" somewhere other than in the scheme, so a plain search for that word
  // would let them through.
  EXPECT_FALSE(IncomingMessages::webAddressFor(QStringLiteral("www.x/http")));
  EXPECT_FALSE(IncomingMessages::webAddressFor(QStringLiteral("javascript:alert(1)//http")));
  EXPECT_FALSE(IncomingMessages::webAddressFor(QStringLiteral("file:///etc/passwd#http")));
}

TEST(IncomingMessagesRulesTest, PhoneNumbersAreDetectedAndDialledAsDigits) {
  const QStringList found = IncomingMessages::phoneNumbersIn(
      QStringLiteral("call me at +1 650-253-0000 today"), QStringLiteral("US"));
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(IncomingMessages::telephoneAddressFor(found.first())->toString(),
            QStringLiteral("tel:+16502530000"));
  EXPECT_TRUE(
      IncomingMessages::phoneNumbersIn(QStringLiteral("no number here"), QStringLiteral("US"))
          .isEmpty());
  EXPECT_FALSE(IncomingMessages::telephoneAddressFor(QStringLiteral("abc")));
}

TEST(IncomingMessagesRulesTest, ReplyQuotesSixtyCharacters) {
  const QString longText(80, QLatin1Char('x'));
  // The dots are added whether or not the text was cut, as the short case below shows.
  EXPECT_EQ(IncomingMessages::replyPrefill(longText),
            QStringLiteral("re: ") + QString(60, 'x') + QStringLiteral("..."));
  EXPECT_EQ(IncomingMessages::replyPrefill(QStringLiteral("short")),
            QStringLiteral("re: short..."));
}

TEST_F(MessagesTest, MessageIsShownAsPlainTextAndAcknowledgedToItsSender) {
  IncomingMessages& messages = controller->incomingMessages();
  // The line ends at its "\n", so a break inside the message travels as "\r" and must come out
  // unchanged.
  messages.showIncomingMessage(chat(QStringLiteral("Eve"), QStringLiteral("<b>x</b>\rline 2")),
                               QStringLiteral("127.0.0.1"));
  const QVariantList shown = desktop.lastArgs(QStringLiteral("showIncomingMessagePanel"));
  ASSERT_EQ(shown.size(), 5);
  EXPECT_EQ(shown[0].toString(), QStringLiteral("Message from Eve..."));
  EXPECT_EQ(shown[1].toString(), QStringLiteral("fake.local"));
  EXPECT_EQ(shown[2].toString(), QStringLiteral("<b>x</b>\rline 2"));
  EXPECT_EQ(settings.stringForKey(QStringLiteral("addressForReturnReceipt")),
            QStringLiteral("127.0.0.1"));  // the socket's peer, not the named host
  messages.incomingInfo_CopyText();
  EXPECT_EQ(clipboard.text(), QStringLiteral("<b>x</b>\rline 2"));
  EXPECT_EQ(desktop.count(QStringLiteral("orderOutIncomingMessagePanel")), 1);
  EXPECT_EQ(notifier.last().title, QStringLiteral("Text copied to clipboard."));
}

TEST_F(MessagesTest, SixMessagesKeepTheFiveNewestAndRepeatsShareOneEntry) {
  IncomingMessages& messages = controller->incomingMessages();
  for (int i = 1; i <= 6; ++i) {
    messages.showIncomingMessage(chat(QStringLiteral("Eve"), QStringLiteral("m%1").arg(i)),
                                 QStringLiteral("127.0.0.1"));
  }
  // m1, the oldest, is the one pushed out.
  const QStringList expected{QStringLiteral("m6"), QStringLiteral("m5"), QStringLiteral("m4"),
                             QStringLiteral("m3"), QStringLiteral("m2")};
  EXPECT_EQ(messages.recentMessageTitles(), expected);
  EXPECT_EQ(settings.dictionaryForKey(QStringLiteral("lastRecentIncomingMessages")).keys().size(),
            5);
  // Entries are keyed by the message text, so the same text from another sender moves the entry to
  // the front and replaces the stored line; the count stays at five.
  messages.showIncomingMessage(chat(QStringLiteral("Bob"), QStringLiteral("m3")),
                               QStringLiteral("127.0.0.2"));
  EXPECT_EQ(messages.recentMessageTitles().first(), QStringLiteral("m3"));
  EXPECT_EQ(messages.recentMessageTitles().size(), 5);
  const QVariantMap stored =
      settings.dictionaryForKey(QStringLiteral("lastRecentIncomingMessages"));
  EXPECT_TRUE(stored.value(QStringLiteral("m3")).toString().contains(QStringLiteral("Bob")));

  messages.displayPreviousMessage(QStringLiteral("m5"));
  EXPECT_EQ(messages.shownText(), QStringLiteral("m5"));
  messages.clearRecentIncomingMessagesMenu();
  EXPECT_TRUE(messages.recentMessageTitles().isEmpty());
  EXPECT_FALSE(settings.contains(QStringLiteral("lastRecentIncomingMessages")));
}

TEST_F(MessagesTest, MessagesStoredByAnEarlierRunStayInTheMenuUpToFive) {
  QVariantMap stored;
  // A QVariantMap is ordered by key and keeps no arrival time, so the six stored entries come back
  // as old1 to old6. With the new message in front, four places are left for them.
  for (const char* text : {"old1", "old2", "old3", "old4", "old5", "old6"}) {
    stored.insert(QString::fromLatin1(text),
                  chat(QStringLiteral("Eve"), QString::fromLatin1(text)));
  }
  settings.setObject(QStringLiteral("lastRecentIncomingMessages"), stored);
  IncomingMessages& messages = controller->incomingMessages();
  messages.showIncomingMessage(chat(QStringLiteral("Eve"), QStringLiteral("new")),
                               QStringLiteral("127.0.0.1"));
  const QStringList titles = messages.recentMessageTitles();
  ASSERT_EQ(titles.size(), 5);
  EXPECT_EQ(titles.first(), QStringLiteral("new"));
  EXPECT_TRUE(titles.contains(QStringLiteral("old1")));
  // The menu starts with the new message while dictionary keys come sorted, so a sorted copy is
  // compared. The equality also shows that the stored dictionary was cut to the same five.
  EXPECT_EQ(settings.dictionaryForKey(QStringLiteral("lastRecentIncomingMessages")).keys(), [&] {
    QStringList sorted = titles;
    sorted.sort();
    return sorted;
  }());
}

TEST_F(MessagesTest, LinkAndPhoneActionsOpenOnlyWhatWasDetected) {
  IncomingMessages& messages = controller->incomingMessages();
  QList<QUrl> opened;
  // Catches the addresses, so no browser or dialler starts during the test.
  messages.setUrlOpener([&](const QUrl& url) {
    opened.append(url);
    return true;
  });
  messages.showIncomingMessage(chat(QStringLiteral("Eve"), QStringLiteral("www.x/http")),
                               QStringLiteral("127.0.0.1"));
  // The text starts like an address but is refused by webAddressFor, so the call must do nothing.
  messages.incomingInfo_OpenURL();
  EXPECT_TRUE(opened.isEmpty());

  messages.showIncomingMessage(
      chat(QStringLiteral("Eve"), QStringLiteral("ring +1 650-253-0000 now")),
      QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(desktop.lastArgs(QStringLiteral("showIncomingMessagePanel")).value(4).toBool());
  messages.incomingInfo_OpenPhone();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.first().toString(), QStringLiteral("tel:+16502530000"));
  EXPECT_FALSE(settings.contains(QStringLiteral("FlickletPhoneNumber")));
}

TEST_F(MessagesTest, ReplyFillsTheComposerWithTheSendersHost) {
  IncomingMessages& messages = controller->incomingMessages();
  messages.showIncomingMessage(chat(QStringLiteral("Eve"), QStringLiteral("hello")),
                               QStringLiteral("127.0.0.1"));
  messages.incomingInfo_Reply();
  // The reply goes to the host named in the line, unlike the return receipt, which uses the
  // socket's address.
  EXPECT_EQ(desktop.lastArgs(QStringLiteral("showChatWindow")),
            (QVariantList{QStringLiteral("fake.local"), QStringLiteral("re: hello...")}));
}

}  // namespace
}  // namespace flicklet::test
