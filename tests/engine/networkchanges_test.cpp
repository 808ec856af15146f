/*
 * Checks how the program reacts when the machine wakes or the network changes. Such an event
 * rebuilds the destination list and, after a delay, runs the "rituals" that browse for peers; time
 * guards keep repeated events from doing the work twice. The first group of tests uses a full
 * controller with a simulated mDNS service, the last one the class alone with recorded callbacks.
 * The tests move time by hand on a fake clock, so delays can be checked to the millisecond.
 */
#include "engine/discovery/networkchanges.h"

#include "discoveryfixture.h"
#include "engine/discovery/wolcontroller.h"
#include "fakeclock.h"
#include "platform/settings.h"
#include "recordingservices.h"

namespace flicklet::test {
namespace {

class NetworkChangesTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    c->setupService();
    ASSERT_EQ(mdns.livePublicationCount(), 1);
  }
  NetworkChanges& changes() { return c->networkChanges(); }
  // The wake refresh starts by putting the placeholder alone in the list.
  int refreshes() const {
    // One refresh may reload more than once, so the wake test compares against the count of its
    // first refresh instead of a fixed number.
    int n = 0;
    for (const auto& call : desktop.calls()) {
      n += call.name == QLatin1String("reloadDestinationTables") ? 1 : 0;
    }
    return n;
  }
  int publicationsMade() const { return int(mdns.publications.size()); }
};

TEST_F(NetworkChangesTest, WakesWithinTheGuardRefreshOnceAndTheRitualsBrowseLater) {
  desktop.clearCalls();
  c->machineJustAwokeFromSleep();
  const int once = refreshes();
  ASSERT_GT(once, 0);
  // The wakes come at 0, 2 and 6 seconds: the second falls inside the guard, the third outside.
  clock.advance(2000);
  c->machineJustAwokeFromSleep();
  EXPECT_EQ(refreshes(), once);
  clock.advance(4000);  // 6 s after the first
  c->machineJustAwokeFromSleep();
  EXPECT_EQ(refreshes(), 2 * once);

  const auto browsesBefore = mdns.browses.size();
  // The delay is counted from the third wake: one millisecond short of it nothing has been
  // browsed.
  clock.advance(NetworkChanges::kRitualsAfterWakeMs - 1);
  EXPECT_EQ(mdns.browses.size(), browsesBefore);
  clock.advance(1);
  EXPECT_TRUE(changes().ritualsGuard());
  EXPECT_GT(mdns.browses.size(), browsesBefore);
}

TEST_F(NetworkChangesTest, WakeRebuildsPlaceholderThenStoredDestinations) {
  // The refresh takes rows from this setting, so the stored row must appear and the one present
  // only in the list must go.
  settings.setObject(QStringLiteral("additionalDestinations"),
                     QStringList{QStringLiteral("10.0.0.5.extension_placeholder,Office,0")});
  list() = {QStringLiteral("stale.local,Old,1")};
  overlay.visible = true;
  c->machineJustAwokeFromSleep();
  ASSERT_FALSE(list().isEmpty());
  EXPECT_EQ(list().first(), QString::fromLatin1(NetworkChanges::kPlaceholderEntry));
  EXPECT_TRUE(list().contains(QStringLiteral("10.0.0.5.extension_placeholder,Office,0")));
  EXPECT_FALSE(list().contains(QStringLiteral("stale.local,Old,1")));
  // A visible panel never keeps the stale rows.
  EXPECT_EQ(overlay.lastArgs(QStringLiteral("updateServices")).value(0).toStringList(), list());
}

TEST_F(NetworkChangesTest, NewNetworkRepublishesOnceInNinetySeconds) {
  c->peers.tables.hostsDictionary.insert(QStringLiteral("b.local"), PeerHostInfo{});
  const int before = publicationsMade();
  c->newNetworkDiscovered({{QStringLiteral("changes"), 1}});
  EXPECT_TRUE(c->peers.tables.hostsDictionary.isEmpty());
  EXPECT_EQ(publicationsMade(), before + 1);
  // One live publication after a new one was made means the earlier one was withdrawn.
  EXPECT_EQ(mdns.livePublicationCount(), 1);
  clock.advance(60000);  // the rituals ran meanwhile and published too
  const int settled = publicationsMade();
  c->newNetworkDiscovered({});
  EXPECT_EQ(publicationsMade(), settled);
  // Now 91 seconds after the first change. The ignored call at 60 seconds did not restart the
  // guard, or this one would be ignored too.
  clock.advance(31000);
  c->newNetworkDiscovered({});
  EXPECT_EQ(publicationsMade(), settled + 1);
  EXPECT_EQ(mdns.livePublicationCount(), 1);
}

TEST_F(NetworkChangesTest, NetworkChangeActsOnlyWhenTheServiceNameChanged) {
  // Three steps separate the two conditions: the right notification with the current name, a
  // changed name with another notification, then both conditions together, which starts the
  // rituals.
  settings.setString(QStringLiteral("previousHost"), c->getBonjourServiceVariables());
  c->networkChangeCallback(QString::fromLatin1(NetworkChanges::kNetworkChangeName));
  EXPECT_FALSE(changes().ritualsGuard());
  settings.setString(QStringLiteral("previousHost"), QStringLiteral("an older name"));
  c->networkChangeCallback(QStringLiteral("some.other.notification"));
  EXPECT_FALSE(changes().ritualsGuard());
  c->networkChangeCallback(QString::fromLatin1(NetworkChanges::kNetworkChangeName));
  EXPECT_TRUE(changes().ritualsGuard());
  clock.advance(NetworkChanges::kRitualsGuardMs);
  EXPECT_FALSE(changes().ritualsGuard());
}

TEST_F(NetworkChangesTest, RitualsReadTheBroadcastAddressesWhenWakeOnLanIsOn) {
  c->wol.broadcastArray.clear();
  settings.setBool(QStringLiteral("WOL"), true);
  c->performMorningRituals();
  // The addresses depend on the machine running the test, so the expected list is taken from the
  // same function.
  QStringList expected;
  WOLController::getBroadcastIP(expected);
  EXPECT_EQ(c->wol.broadcastArray, expected);
}

// The role made alone: its state groups, in-memory settings, a fake clock
// and sibling calls that only write down what was asked of them.
class NetworkChangesAloneTest : public ::testing::Test {
 protected:
  // The members, changes among them, are built before this body runs, so services gets these
  // pointers only after changes was constructed.
  NetworkChangesAloneTest() {
    services.settings = &settings;
    services.clock = &clock;
    services.desktop = desktop.views();
  }
  Settings settings{QString()};
  FakeClock clock;
  RecordingDesktop desktop;
  ControllerServices services;
  PeersAndDestinations peers;
  TransferShared transfer;
  WakeOnLanState wol;
  InterfaceState ui;
  QStringList asked;
  NetworkChanges changes{{
      .services = services,
      .peers = peers,
      .transfer = transfer,
      .wol = wol,
      .ui = ui,
      .getGoing = [this](bool going) { asked << QStringLiteral("getGoing %1").arg(going); },
      .stopService = [this] { asked << QStringLiteral("stopService"); },
      .getBonjourServiceVariables = [] { return QStringLiteral("Alex@studio"); },
      .rescanRendezvous = [this] { asked << QStringLiteral("rescanRendezvous"); },
      .sortDestinations = [this] { asked << QStringLiteral("sortDestinations"); },
      .loadStoredManualDestinations = [this] { asked << QStringLiteral("loadStored"); },
  }};
};

TEST_F(NetworkChangesAloneTest, NewNetworkWithdrawsFirstRebuildsThenGoesLiveAndBrowsesLater) {
  settings.setObject(QStringLiteral("additionalDestinations"), QStringList{"10.0.0.5,Office,0"});
  peers.tables.hostsDictionary.insert(QStringLiteral("b.local"), PeerHostInfo{});
  changes.newNetworkDiscovered({});
  EXPECT_TRUE(peers.tables.hostsDictionary.isEmpty());
  // The service is withdrawn before the list is touched and started again at the end. There is no
  // rescan yet: that comes with the delayed rituals.
  EXPECT_EQ(asked, (QStringList{"stopService", "loadStored", "sortDestinations", "sortDestinations",
                                "getGoing 0"}));
  asked.clear();
  clock.advance(NetworkChanges::kRitualsAfterWakeMs);
  EXPECT_EQ(asked, (QStringList{"getGoing 0", "rescanRendezvous"}));

  // Within the guard a second change does nothing; the service name that
  // was published already stops a network change too.
  asked.clear();
  changes.newNetworkDiscovered({});
  settings.setString(QStringLiteral("previousHost"), QStringLiteral("Alex@studio"));
  clock.advance(NetworkChanges::kRitualsGuardMs);
  // By now the rituals guard has run out, so the equal service name is what stops the callback.
  changes.networkChangeCallback(QString::fromLatin1(NetworkChanges::kNetworkChangeName));
  EXPECT_TRUE(asked.isEmpty());
}

}  // namespace
}  // namespace flicklet::test
