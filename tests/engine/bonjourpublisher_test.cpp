/*
 * These tests cover how a service name is built within 63 bytes, how the address in it is
 * scrambled, and when the service is published, replaced or withdrawn. The name tests call the
 * publisher's functions directly. The others set settings or the own address, call getGoing with
 * the busy state, and read the request that reached the fake mDNS. Live publications are counted
 * apart from all those ever made, because a replacement raises the second number and leaves the
 * first at one.
 */
#include "discoveryfixture.h"

namespace flicklet {
namespace {

using test::DiscoveryTest;

TEST(BonjourNames, FormsFitTheNameInto63Bytes) {
  const QString ip = QStringLiteral("192.168.1.20");
  const QString scr = BonjourPublisher::garbledString(ip);
  const QString user25(25, QLatin1Char('u'));
  const QString user30(30, QLatin1Char('v'));
  // This host is 34 + 6 = 40 bytes. With a comma, the 30-character user and ",0,6.41," the name
  // has 79 bytes before the scrambled address. Cutting the user to 21 characters and three dots
  // still leaves 73, so the plain address has to take the place of the host as well.
  const QString host40 = QString(34, QLatin1Char('h')) + QStringLiteral(".local");
  struct Case {
    const char* what;
    QString host, user, address, expected;
  } cases[] = {
      {"five fields", QStringLiteral("Office-iMac.local"), QStringLiteral("Alex"), ip,
       QStringLiteral("Office-iMac.local,Alex,0,6.41,") + scr},
      {"no address: four fields",
       QStringLiteral("a.local"),
       QStringLiteral("Alex"),
       {},
       QStringLiteral("a.local,Alex,0,6.41")},
      {"25 characters are never shortened",
       QStringLiteral("h.local"),
       user25,
       {},
       QStringLiteral("h.local,%1,0,6.41").arg(user25)},
      {"30 characters without spaces: 21 and dots", host40, user30, ip,
       QStringLiteral("%1,%2...,0,6.41,%3").arg(ip, user30.left(21), scr)},
      {"a long name gives its first word", QStringLiteral("Office-iMac.local"),
       QStringLiteral("Bartholo Maximilian-Lee Smith-Jones"), QStringLiteral("1.1.1.1"),
       QStringLiteral("Office-iMac.local,Bartholo,0,6.41,") +
           BonjourPublisher::garbledString(QStringLiteral("1.1.1.1"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BonjourPublisher::serviceNameFor(c.host, c.user, c.address), c.expected) << c.what;
  }

  // Exactly 63 bytes is published as it is; 64 moves on to form B.
  const QString fixed = QStringLiteral("h.local,,0,6.41,") + scr;
  // The fixed part already has both commas around an empty user field, so 63 minus its length is
  // exactly the number of characters that fills the limit.
  const QString user63(63 - fixed.size(), QLatin1Char('x'));
  EXPECT_EQ(BonjourPublisher::serviceNameFor(QStringLiteral("h.local"), user63, ip).toUtf8().size(),
            63);
  EXPECT_TRUE(
      BonjourPublisher::serviceNameFor(QStringLiteral("h.local"), user63, ip).contains(user63));
  const QString user64 = user63 + QLatin1Char('x');
  // One byte more and the user is shortened, which the dots show.
  EXPECT_TRUE(BonjourPublisher::serviceNameFor(QStringLiteral("h.local"), user64, ip)
                  .contains(QStringLiteral("...")));

  // A name still too long after form D is cut between characters.
  const QString wide(30, QChar(0x00E9));  // 60 bytes in UTF-8
  // The host alone is over the limit, so the address takes its place. The user, cut to 21
  // characters and dots, is 42 + 3 = 45 bytes. Address, comma, user and ",0,6.41" make 12 + 1 + 45
  // + 7 = 65, so even without the scrambled field the name has to be cut.
  const QString d = BonjourPublisher::serviceNameFor(QString(80, QLatin1Char('h')), wide, ip);
  EXPECT_LE(d.toUtf8().size(), 63);
  EXPECT_EQ(QString::fromUtf8(d.toUtf8()), d);  // valid UTF-8: no half character
  EXPECT_TRUE(d.startsWith(ip + QLatin1Char(',')));
  EXPECT_FALSE(d.contains(QStringLiteral("!!")));
}

TEST(BonjourNames, ScrambleRoundTripsAndUsesElevenLetters) {
  const QString scrambled = BonjourPublisher::garbledString(QStringLiteral("10.213.0.255"));
  ASSERT_TRUE(scrambled.startsWith(QStringLiteral("!!")));
  // Skips the two exclamation marks that tell a scrambled field from plain text.
  for (const QChar ch : scrambled.mid(2)) {
    EXPECT_TRUE(ch.isLower()) << scrambled.toStdString();
  }
  EXPECT_EQ(BonjourPublisher::ungarbledString(scrambled), QStringLiteral("10.213.0.255"));
  QSet<QChar> letters;
  for (const QChar ch : BonjourPublisher::garbledString(QStringLiteral("0123456789.")).mid(2)) {
    letters.insert(ch);
  }
  // Ten digits and the dot are eleven characters. Each needs a letter of its own, or the address
  // could not be read back.
  EXPECT_EQ(letters.size(), 11);
  // Text behind the marker that is not made of the known letters gives an empty string, not a
  // partly decoded one.
  EXPECT_EQ(BonjourPublisher::ungarbledString(QStringLiteral("!!<b>")), QString());
}

TEST_F(DiscoveryTest, GetGoingPublishesNamePortAndTxt) {
  c->getGoing(false);
  ASSERT_EQ(mdns.livePublicationCount(), 1);
  EXPECT_EQ(mdns.publication().request.name,
            QStringLiteral("Office-iMac.local,Alex,0,6.41,") +
                BonjourPublisher::garbledString(QLatin1String(kOwnIP)));
  EXPECT_EQ(mdns.publication().request.type, QStringLiteral("_Flicklet._tcp."));
  EXPECT_EQ(mdns.publication().request.port, 5052);
  // The order is part of the check: other tests read the busy entry at index 0 and the host entry
  // at index 2.
  const QList<std::pair<QString, QString>> txt = {{"busy", "no"},
                                                  {"version", "6.41"},
                                                  {"host", "Office-iMac.local"},
                                                  {"caps", "bigfile,stream"}};
  EXPECT_EQ(mdns.publication().request.txt, txt);
  EXPECT_EQ(settings.stringForKey(QStringLiteral("theHost")), QStringLiteral("Office-iMac.local"));
  // theHost keeps the bare host name, while previousHost keeps the whole published service name.
  EXPECT_EQ(settings.stringForKey(QStringLiteral("previousHost")), mdns.publication().request.name);

  // Busy replaces the service by a new one that says so.
  c->getGoing(true);
  // The idle service has to be withdrawn when the busy one goes up, otherwise this machine would
  // be announced twice.
  EXPECT_EQ(mdns.livePublicationCount(), 1);
  EXPECT_EQ(mdns.publication().request.txt.at(0).second, QStringLiteral("yes"));
  c->stopService();
  EXPECT_EQ(mdns.livePublicationCount(), 0);
}

TEST_F(DiscoveryTest, OwnNameFollowsTheDaemonWhenItRenamesTheHost) {
  c->setupBrowser();
  c->getGoing(false);
  ASSERT_EQ(mdns.livePublicationCount(), 1);
  ASSERT_TRUE(mdns.publication().request.name.startsWith(QStringLiteral("Office-iMac.local,")));

  // Another machine holds "Office-iMac" on the network: the daemon moves to
  // "Office-iMac-2". Everything that names this machine follows at once, not
  // only once the 10-second host cache runs out.
  mdns.renameHost(QStringLiteral("Office-iMac-2.local"));
  const QString renamed = QStringLiteral("Office-iMac-2.local");
  ASSERT_EQ(mdns.livePublicationCount(), 1);
  EXPECT_EQ(mdns.publication().request.name,
            renamed + QStringLiteral(",Alex,0,6.41,") +
                BonjourPublisher::garbledString(QLatin1String(kOwnIP)));
  EXPECT_EQ(mdns.publication().request.txt.at(2), std::pair(QStringLiteral("host"), renamed));
  EXPECT_EQ(settings.stringForKey(QStringLiteral("theHost")), renamed);
  // findMyHost gives the four-field form; the scrambled address belongs to the published name
  // only.
  EXPECT_EQ(c->findMyHost(), renamed + QStringLiteral(",Alex,0,6.41"));
  c->sendReturnReceipt(QString());  // the line is built, then not sent for want of a host
  EXPECT_TRUE(c->chat.chatString.contains(renamed + QLatin1Char(',')))
      << c->chat.chatString.toStdString();

  // The own-service check: the machine now called Office-iMac is a peer, the
  // renamed name is this one.
  mdns.find(QStringLiteral("Office-iMac.local,Bea,0,6.41"));
  mdns.find(renamed + QStringLiteral(",Alex,0,6.41"));
  EXPECT_TRUE(list().contains(QStringLiteral("Office-iMac.local,Bea,0,6.41")));
  EXPECT_FALSE(list().contains(renamed + QStringLiteral(",Alex,0,6.41")));

  // The same name again (the daemon came back after a restart) publishes
  // nothing anew; a withdrawn service stays withdrawn.
  const size_t made = mdns.publications.size();
  mdns.renameHost(renamed);
  EXPECT_EQ(mdns.publications.size(), made);
  c->stopService();
  mdns.renameHost(QStringLiteral("Office-iMac-3.local"));
  EXPECT_EQ(mdns.livePublicationCount(), 0);
  c->getGoing(false);
  // The rename that came while nothing was published is not lost: the next getGoing uses it.
  EXPECT_TRUE(mdns.publication().request.name.startsWith(QStringLiteral("Office-iMac-3.local,")));
}

TEST_F(DiscoveryTest, CustomPortRule) {
  // Only 6000 is taken as a custom port. The values 1 and 0 and an unset one all lead to 5052.
  for (const auto& [stored, port] : std::vector<std::pair<QVariant, int>>{
           {6000, 6000}, {1, 5052}, {0, 5052}, {QVariant(), 5052}}) {
    settings.setObject(QStringLiteral("customPort"), stored);
    c->getGoing(false);
    ASSERT_EQ(mdns.livePublicationCount(), 1);
    EXPECT_EQ(mdns.publication().request.port, port) << stored.toString().toStdString();
  }
}

TEST_F(DiscoveryTest, NoBonjourOrNoAddressLeavesThePublishedServiceAlone) {
  c->getGoing(false);
  const int made = int(mdns.publications.size());
  settings.setBool(QStringLiteral("noBonjour"), true);
  c->getGoing(true);
  // getGoing(true) would have put up a busy service, so an unchanged total shows that the call
  // stopped before touching the idle one.
  EXPECT_EQ(int(mdns.publications.size()), made);
  EXPECT_EQ(mdns.livePublicationCount(), 1);
  // Bonjour is allowed again, so that in the second half only the missing address can hold the
  // publishing back.
  settings.setBool(QStringLiteral("noBonjour"), false);
  setOwnAddress({});
  c->getGoing(true);
  EXPECT_EQ(int(mdns.publications.size()), made);
}

TEST_F(DiscoveryTest, SuspiciousOwnEntryRetriesOnceAMinuteWithOneTimer) {
  // A custom host of localhost makes the own entry suspicious. It is published all the same, with
  // a retry pending.
  settings.setString(QStringLiteral("customHost"), QStringLiteral("localhost"));
  c->getGoing(false);
  // Taken after the first attempt, when its retry timer already runs. The five attempts that
  // follow must share that timer.
  const int timersAfterOne = clock.activeTimerCount();
  for (int i = 0; i < 5; ++i) {
    clock.advance(OwnHost::kHostCacheMs);  // let findMyHost look again
    c->getGoing(i % 2 == 0);
  }
  EXPECT_TRUE(c->bonjourPublisher().retryPending());
  EXPECT_LE(clock.activeTimerCount(), timersAfterOne);
  const size_t before = mdns.publications.size();
  clock.advance(BonjourPublisher::kRetryMs);
  EXPECT_GT(mdns.publications.size(), before);  // published again (and still retrying)
  // Each retry replaces the service before it, so however many have run, one stays live.
  EXPECT_EQ(mdns.livePublicationCount(), 1);
}

TEST_F(DiscoveryTest, SeparatorsNeverReachThePublishedFields) {
  settings.setString(QStringLiteral("customHost"), QStringLiteral("stu|dio"));
  c->platform.truncatedUserNameFromBonjour = QStringLiteral("Bob\r\n|");
  c->getGoing(false);
  ASSERT_EQ(mdns.livePublicationCount(), 1);
  const QString name = mdns.publication().request.name;
  // The bar is taken out of the middle of the host and the line breaks and bar off the end of the
  // user. Left in, they would be read as separators by whoever takes the name apart.
  EXPECT_TRUE(name.startsWith(QStringLiteral("studio,Bob,0,6.41,!!"))) << name.toStdString();
  EXPECT_EQ(mdns.publication().request.txt.at(2).second, QStringLiteral("studio"));
}

}  // namespace
}  // namespace flicklet
