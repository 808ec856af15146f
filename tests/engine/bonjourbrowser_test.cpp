/*
 * Peer browsing is driven here through a fake mDNS service: a test reports services with find,
 * answers their resolves, withdraws them with lose, and then checks the destination list, the peer
 * tables and the calls made on the desktop. Every fixture test begins with a live browse. The
 * order of calls matters: finding an accepted peer opens its resolve, so answer comes after find,
 * while lose, a timeout or a stopped browse closes it. Timeouts and the rescan guard are reached
 * by advancing the test clock, not by waiting.
 */
#include "discoveryfixture.h"
#include "engine/transfer/peerconnector.h"

namespace flicklet {
namespace {

using test::DiscoveryTest;

QString scr(const char* ip) {
  return BonjourPublisher::garbledString(QLatin1String(ip));
}

// The host is a parameter because tests set it apart from the name a service resolves to. The list
// entry takes its host field from this record, while the peer tables can also be asked by the
// resolved name.
QMap<QString, QByteArray> txtFor(const QString& host) {
  return {{QStringLiteral("busy"), "no"},
          {QStringLiteral("version"), "6.41"},
          {QStringLiteral("host"), host.toUtf8()},
          {QStringLiteral("caps"), "bigfile,stream"}};
}

class BrowserTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    c->setupBrowser();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
    // browse that never started.
    ASSERT_NE(mdns.liveBrowse(), nullptr);
  }
};

TEST_F(BrowserTest, FoundPeerIsListedResolvedAndRemoved) {
  // The five fields are host, user, busy flag (0 for idle), version and scrambled address.
  const QString name = QStringLiteral("laptop.local,Bea,0,6.41,") + scr("10.0.0.7");
  mdns.find(name);
  ASSERT_EQ(list(), QStringList{name});
  EXPECT_EQ(desktop.count("peerDiscoveredPulse"), 1);
  // No resolve has been answered yet, so this address can only come from decoding the fifth field
  // of the name.
  EXPECT_EQ(c->peers.tables.hostsDictionary.value("laptop.local").ipv4, "10.0.0.7");

  // The service resolves to laptop-2.local while its TXT record says laptop.local. With two
  // different names, the checks below can tell which tables are filled under which key.
  ASSERT_TRUE(mdns.answer(name, "laptop-2.local", {"10.0.0.7"}, 6000, txtFor("laptop.local")));
  const PeerTables& t = c->peers.tables;
  EXPECT_EQ(t.customPortsDict.value("10.0.0.7"), 6000);
  // A destination named by host reaches the custom port too.
  EXPECT_EQ(t.customPortsDict.value("laptop.local"), 6000);
  EXPECT_FLOAT_EQ(t.destinationVersionsDict.value("laptop.local"), 6.41F);
  EXPECT_FLOAT_EQ(t.destinationVersionsDict.value("10.0.0.7"), 6.41F);
  EXPECT_EQ(t.destinationCapsDict.value("10.0.0.7"), (QStringList{"bigfile", "stream"}));
  EXPECT_TRUE(destinationSupportsCapability(t, "bigfile", "laptop.local"));
  // The resolved name gets its own row beside the one from the service name, so either spelling
  // leads to the address.
  EXPECT_EQ(t.hostsDictionary.value("laptop-2.local").ipv4, "10.0.0.7");
  EXPECT_TRUE(browser().discoveredHostsText().contains("Bea: 10.0.0.7\n"));
  EXPECT_FALSE(browser().discoveredHostsText().contains("none found"));
  EXPECT_EQ(browser().discoveredFlickletHostsText(), name + "\n");

  mdns.lose(name);
  // Losing the last peer leaves the placeholder entry, not an empty list.
  EXPECT_EQ(list(), QStringList{QLatin1String(BonjourBrowser::kPlaceholderEntry)});
}

TEST_F(BrowserTest, ResolvedPeerFollowsARepublishUnderTheSameName) {
  const QString name = QStringLiteral("laptop.local,Bea,0,6.41,") + scr("10.0.0.7");
  mdns.find(name);
  ASSERT_TRUE(mdns.answer(name, "laptop-2.local", {"10.0.0.7"}, 5052, txtFor("laptop.local")));
  const PeerTables& t = c->peers.tables;
  // The peer puts its service up anew, with no removal seen in between: the
  // open resolve reports it again and a send goes to the new port.
  struct Step {
    quint16 port;
    const char* caps;
  };
  // Going from 6001 back to 5052 is the delicate step. A peer on 5052 gets no custom port entry of
  // its own, so an entry left from the step before would still send to 6001. The last step repeats
  // the same answer and must change nothing.
  for (const Step& step : {Step{6000, "bigfile,stream"}, Step{6001, "bigfile,stream"},
                           Step{5052, "bigfile"}, Step{5052, "bigfile"}}) {
    QMap<QString, QByteArray> txt = txtFor("laptop.local");
    txt.insert("caps", step.caps);
    ASSERT_TRUE(mdns.answer(name, "laptop-2.local", {"10.0.0.7"}, step.port, txt));
    // A destination may be given by TXT host, resolved host or address. All three must lead to the
    // same port, or a send would depend on which spelling was chosen.
    for (const char* chosen : {"laptop.local", "laptop-2.local", "10.0.0.7"}) {
      EXPECT_EQ(PeerConnector::hostAndPortFor(chosen, t).port, step.port)
          << chosen << " after the republish on " << step.port;
    }
    // The second 5052 step also has the shorter capability list, so this shows that an answer
    // replaces the stored capabilities and does not add to them.
    EXPECT_EQ(t.destinationCapsDict.value("10.0.0.7").join(','), step.caps);
  }
  EXPECT_EQ(list(), QStringList{name});
  EXPECT_EQ(browser().discoveredFlickletHostsText(), name + "\n");
  EXPECT_EQ(browser().discoveredHostsText(), "Bea: 10.0.0.7\n");

  // The open resolve goes with its service, and with a stopped browser.
  EXPECT_EQ(mdns.liveResolveCount(), 1);
  mdns.lose(name);
  EXPECT_EQ(mdns.liveResolveCount(), 0);
  mdns.find(name);
  ASSERT_TRUE(mdns.answer(name, "laptop-2.local", {"10.0.0.7"}, 6000, txtFor("laptop.local")));
  EXPECT_EQ(t.customPortsDict.value("laptop.local"), 6000);
  mdns.browsing().callbacks.stopped();
  EXPECT_EQ(mdns.liveResolveCount(), 0);
}

// 5052 is the port that is published when no custom one is set, so a peer on it leaves the custom
// port table empty.
TEST_F(BrowserTest, PortsOf5052AreNotRecorded) {
  const QString name = QStringLiteral("desk.local,Cy,0,6.41");
  mdns.find(name);
  ASSERT_TRUE(mdns.answer(name, "desk.local", {"10.0.0.9"}, 5052, txtFor("desk.local")));
  EXPECT_TRUE(c->peers.tables.customPortsDict.isEmpty());
}

TEST_F(BrowserTest, ResolveRewritesOnlyTheHostFieldOfItsOwnEntry) {
  // This manual row holds the same address as the peer found below. A rewrite that searched the
  // list by address would change it as well.
  const QString manual = QStringLiteral("10.0.0.7.extension_placeholder,Studio,0");
  list() << manual;
  const QString name = QStringLiteral("old-name.local,Bea,0,6.41,") + scr("10.0.0.7");
  mdns.find(name);
  ASSERT_TRUE(mdns.answer(name, "new-name.local", {"10.0.0.7"}, 5052, txtFor("new-name.local")));
  // Only old-name.local turns into new-name.local. User, flag, version and scrambled address stay
  // as they were, and so does the order of the rows.
  EXPECT_EQ(list(),
            (QStringList{manual, QStringLiteral("new-name.local,Bea,0,6.41,") + scr("10.0.0.7")}));
  // A TXT host that is no host name changes nothing.
  const QString other = QStringLiteral("b.local,Bo,0,6.41");
  mdns.find(other);
  ASSERT_TRUE(mdns.answer(other, "b.local", {"10.0.0.8"}, 5052, txtFor("evil|x,y")));
  EXPECT_TRUE(list().contains(other));
  // The rewritten entry still goes when its service does.
  mdns.lose(name);
  // The loss is reported under the published name, which still says old-name.local and no longer
  // stands in the list. The row has to be found through the service it came from, not by comparing
  // text.
  EXPECT_EQ(list(), (QStringList{manual, other}));
}

TEST_F(BrowserTest, OwnServiceIsNeverListedButLookalikesAre) {
  const char* own = kOwnIP;  // 192.168.1.20
  // Three ways to recognise this machine: its full host name, the same name without .local, and a
  // foreign host name whose scrambled field holds its own address.
  for (const QString& name :
       {QStringLiteral("Office-iMac.local,Alex,0,6.41"), QStringLiteral("Office-iMac,Alex,0,6.41"),
        QStringLiteral("renamed.local,Alex,0,6.41,") + scr(own)}) {
    mdns.find(name);
  }
  // Both forms of a list without peers are accepted, since the placeholder may or may not have
  // been put in.
  EXPECT_TRUE(list().isEmpty() || list() == QStringList{BonjourBrowser::kPlaceholderEntry});
  // Exact comparisons: .2 is not .20's own, nor Office-iMac-2 Office-iMac.
  const QString peer2 = QStringLiteral("p2.local,Al,0,6.41,") + scr("192.168.1.2");
  const QString imac2 = QStringLiteral("Office-iMac-2.local,Al,0,6.41");
  mdns.find(peer2);
  mdns.find(imac2);
  EXPECT_TRUE(list().contains(peer2));
  EXPECT_TRUE(list().contains(imac2));
}

TEST_F(BrowserTest, HostileNamesNeverBecomeAnotherKindOfRow) {
  const QString attackerView = QStringLiteral("evil|-oProxyCommand=touch /tmp/x||/,Printer,3");
  // The names fail for different reasons: a bar or a placeholder suffix belonging to other kinds
  // of row, a leading hyphen, a third field of 3, an iCloud label, markup in the host, or no comma
  // at all.
  const QStringList rejected = {
      attackerView,
      QStringLiteral("files.local|alex||/,files.local,3"),
      QStringLiteral("10.0.0.5.extension_placeholder,Studio,0"),
      QStringLiteral("-oProxyCommand=x,Bob,0,6.41"),
      QStringLiteral("srv.local,Bob,3,6.41"),
      QStringLiteral("srv.local,iCloud (iCloud),0"),
      QStringLiteral("<b>host</b>,Bob,0,6.41"),
      QStringLiteral("no-comma-at-all"),
  };
  for (const QString& name : rejected) {
    mdns.find(name);
    EXPECT_FALSE(list().contains(name)) << name.toStdString();
    // A name with only two fields is listed with ",0" added, so a refused name must not turn up in
    // that completed form either.
    EXPECT_FALSE(list().contains(name + ",0")) << name.toStdString();
  }
  // Refused names must not open a resolve either, or an answer could still fill the peer tables
  // for them.
  EXPECT_EQ(mdns.liveResolveCount(), 0);
  // Markup in the user name stays a plain peer row (the interface shows it as text).
  const QString markup = QStringLiteral("ok.local,<b>Bea</b>,0,6.41");
  mdns.find(markup);
  EXPECT_TRUE(list().contains(markup));
  // A scrambled field that decodes to loopback records no address.
  mdns.find(QStringLiteral("lo.local,Eve,0,6.41,") + scr("127.0.0.1"));
  EXPECT_FALSE(c->peers.tables.hostsDictionary.contains("lo.local"));
  // A busy name's removal never restores a hostile idle entry.
  mdns.lose(QStringLiteral("evil|x,y,1"));
  // Losing a busy name normally brings back its idle form, with the flag changed from 1 to 0. Here
  // that row would carry a bar in its host, so no row may contain one.
  for (const QString& e : list()) {
    EXPECT_FALSE(e.contains('|')) << e.toStdString();
  }
}

TEST_F(BrowserTest, OldPeersTwoFieldsAndBusyNames) {
  mdns.find(QStringLiteral("Laptop.local,Bea"));
  // Two fields leave out the busy flag, so the entry is completed with 0 and the peer counts as
  // idle.
  EXPECT_TRUE(list().contains("Laptop.local,Bea,0"));
  // An older peer turning busy replaces its idle entry ...
  mdns.find(QStringLiteral("Mini.local,Cy,0,5.00"));
  mdns.find(QStringLiteral("Mini.local,Cy,1,5.00"));
  EXPECT_FALSE(list().contains("Mini.local,Cy,0,5.00"));
  EXPECT_TRUE(list().contains("Mini.local,Cy,1,5.00"));
  // ... and its idle entry comes back, with this version, when the busy one goes.
  mdns.lose(QStringLiteral("Mini.local,Cy,1,5.00"));
  // The restored row is not the old one kept aside: it is built anew, which is why 5.00 has become
  // 6.41.
  EXPECT_TRUE(list().contains("Mini.local,Cy,0,6.41"));
  EXPECT_FALSE(list().contains("Mini.local,Cy,1,5.00"));
}

TEST_F(BrowserTest, SameScrambledAddressIsListedOnce) {
  const QString first = QStringLiteral("a.local,Bea,0,6.41,") + scr("10.0.0.7");
  const QString twin = QStringLiteral("b.local,Bea,0,6.41,") + scr("10.0.0.7");
  mdns.find(first);
  mdns.find(twin);
  // The hosts differ but the fifth field is the same, so both names mean one machine and the one
  // found first stays.
  EXPECT_EQ(list(), QStringList{first});
  // Removal by the exact field: "Mac.local" does not take "iMac.local".
  const QString mac = QStringLiteral("Mac.local,Al,0,6.41");
  const QString imac = QStringLiteral("iMac.local,Al,0,6.41");
  mdns.find(mac);
  mdns.find(imac);
  mdns.lose(mac);
  EXPECT_TRUE(list().contains(imac));
  EXPECT_FALSE(list().contains(mac));
}

TEST_F(BrowserTest, DuplicatesOfOneHostKeepTheScrambledOne) {
  const QString plain = QStringLiteral("d.local,Bea,0,6.41");
  const QString scrambled = QStringLiteral("d.local,Bea,0,6.41,") + scr("10.0.0.4");
  mdns.find(scrambled);
  mdns.find(plain);
  // Both rows stand for now: the plain name carries no address that could show it to be the same
  // machine.
  ASSERT_EQ(list().size(), 2);
  ASSERT_TRUE(mdns.answer(plain, "d.local", {"10.0.0.4"}, 5052, txtFor("d.local")));
  // The answer gives the plain entry its address, which matches the scrambled one. The plain row
  // goes, although it was the one just resolved.
  EXPECT_EQ(list(), QStringList{scrambled});
}

TEST_F(BrowserTest, RescanGuardAndStaleBrowserReports) {
  const size_t browses = mdns.browses.size();
  // A copy taken before the rescan, so that it still belongs to the old browse once
  // mdns.browsing() has moved on to the new one.
  auto oldCallbacks = mdns.browsing().callbacks;
  c->rescanRendezvous();
  clock.advance(1000);
  c->rescanRendezvous();  // within 2 s: ignored
  // Two calls but one new browse: the second came 1000 ms after the first.
  EXPECT_EQ(mdns.browses.size(), browses + 1);
  clock.advance(2000);
  c->rescanRendezvous();
  // 1000 + 2000 = 3000 ms have passed since the last accepted rescan, which is beyond the guard.
  EXPECT_EQ(mdns.browses.size(), browses + 2);
  // The replaced browser is never current: its stop and finds change nothing.
  list() << QStringLiteral("keep.local,K,0,6.41");
  oldCallbacks.stopped();
  oldCallbacks.found(test::FakeMdns::peer("late.local,L,0,6.41"), false);
  EXPECT_EQ(list(), QStringList{"keep.local,K,0,6.41"});
}

TEST_F(BrowserTest, StoppedBrowserRemovesBonjourRowsOnly) {
  const QStringList kept = {QStringLiteral("10.0.0.5.extension_placeholder,Studio,0"),
                            QStringLiteral("files.local|alex||/,files.local,3")};
  list() << kept;
  mdns.find(QStringLiteral("peer.local,P,0,6.41"));
  mdns.browsing().callbacks.stopped();
  // Other rows keep their order, and no placeholder is added because the list is not empty.
  EXPECT_EQ(list(), kept);
}

TEST_F(BrowserTest, ResolveTimesOutAndAPeerThatReturnsIsResolvedAgain) {
  const QString name = QStringLiteral("t.local,T,0,6.41");
  mdns.find(name);
  EXPECT_EQ(mdns.liveResolveCount(), 1);
  clock.advance(BonjourBrowser::kPeerResolveTimeoutMs);
  // A resolve without an answer is given up once the timeout has passed, so it does not stay open
  // for as long as the peer is listed.
  EXPECT_EQ(mdns.liveResolveCount(), 0);
  EXPECT_TRUE(list().contains(name));  // stays, without addresses

  // The timed-out service leaves and returns. The new find has to open a new resolve, or the
  // answer below would meet none.
  mdns.lose(name);
  mdns.find(name);
  ASSERT_TRUE(mdns.answer(name, "t.local", {"10.0.0.3"}, 5052, txtFor("t.local")));
  mdns.lose(name);
  mdns.find(name);
  ASSERT_TRUE(mdns.answer(name, "t.local", {"10.0.0.33"}, 5052, txtFor("t.local")));
  // The peer came back with another address, and the later answer must replace the stored one.
  EXPECT_EQ(c->peers.tables.hostsDictionary.value("t.local").ipv4, "10.0.0.33");
}

TEST_F(BrowserTest, OnlyManualBrowsesNothing) {
  settings.setBool(QStringLiteral("onlyManual"), true);
  // Without this wait the rescan could be ignored by its time guard, and the browse from SetUp
  // would still be live for the wrong reason.
  clock.advance(BonjourBrowser::kRescanGuardMs);
  c->rescanRendezvous();
  // The rescan also ends the browse that SetUp started; the setting does more than prevent new
  // ones.
  EXPECT_EQ(mdns.liveBrowse(), nullptr);
}

TEST_F(BrowserTest, DropZoneFollowsPeersWhenHidingWithoutMachines) {
  settings.setBool(QStringLiteral("hideIfNoMachinesDetected"), true);
  const QString name = QStringLiteral("z.local,Z,0,6.41");
  mdns.find(name);
  // Clears the calls caused by the find, so that the arguments read next can only come from the
  // loss.
  desktop.clearCalls();
  mdns.lose(name);
  EXPECT_EQ(desktop.lastArgs("setDropZoneWindowAlpha").value(0).toDouble(), 0.0);
  // The desktop now reports a hidden drop zone, the state from which a found peer brings it back:
  // to 0.2 here, and to 0.8 once noAlpha is set.
  desktop.dropZoneAlpha = 0.0;
  mdns.find(name);
  EXPECT_DOUBLE_EQ(desktop.lastArgs("setDropZoneWindowAlpha").value(0).toDouble(), 0.2);
  c->ui.noAlpha = true;
  mdns.lose(name);
  mdns.find(name);
  EXPECT_DOUBLE_EQ(desktop.lastArgs("setDropZoneWindowAlpha").value(0).toDouble(), 0.8);
}

TEST(BonjourBrowserRules, HostTextAndRedaction) {
  for (const char* ok : {"a.local", "Office-iMac-2.local", "10.0.0.7", "x"}) {
    EXPECT_TRUE(BonjourBrowser::isValidPeerHost(QLatin1String(ok))) << ok;
  }
  // Refused are an empty host, a leading hyphen, a blank, the separators used in list entries,
  // markup, a slash and a letter outside ASCII.
  for (const char* bad : {"", "-oProxy", "a b", "a|b", "a,b", "<b>", "a/b", "\xc3\xa9.local"}) {
    EXPECT_FALSE(BonjourBrowser::isValidPeerHost(QString::fromUtf8(bad))) << bad;
  }
  // Only the third part between the bars is hidden. When it is empty it stays empty, so the
  // redacted text still shows whether there was one.
  EXPECT_EQ(BonjourBrowser::redactedEntry("h|u|secret|/p,n,3"), "h|u|(hidden)|/p,n,3");
  EXPECT_EQ(BonjourBrowser::redactedEntry("h|u||/p,n,3"), "h|u||/p,n,3");
  // Loopback is refused as a whole range, not just its first address. An octet above 255 is
  // refused too, while a link-local address is accepted.
  EXPECT_FALSE(BonjourBrowser::isUsablePeerAddress("127.0.0.2"));
  EXPECT_FALSE(BonjourBrowser::isUsablePeerAddress("300.1.1.1"));
  EXPECT_TRUE(BonjourBrowser::isUsablePeerAddress("169.254.3.4"));
}

}  // namespace
}  // namespace flicklet
