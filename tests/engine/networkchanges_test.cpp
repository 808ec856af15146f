#include "engine/networkchanges.h"

#include "messagesfixture.h"

namespace flicklet::test {
namespace {

class NetworkChangesTest : public MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    NetworkChangeHooks hooks;
    hooks.stopService = [this] { ++stops; };
    hooks.serviceNameToPublish = [this] { return serviceName; };
    hooks.sortDestinations = [this] { ++sorts; };
    controller->networkChanges().setHooks(hooks);
  }
  int refreshes() const { return desktop.count(QStringLiteral("reloadDestinationTables")) / 2; }

  int stops = 0;
  int sorts = 0;
  QString serviceName;
};

TEST_F(NetworkChangesTest, WakesWithinTheGuardRefreshOnceAndRitualsFollow) {
  controller->machineJustAwokeFromSleep();
  clock.advance(2000);
  controller->machineJustAwokeFromSleep();
  EXPECT_EQ(refreshes(), 1);
  clock.advance(4000);  // 6 s after the first
  controller->machineJustAwokeFromSleep();
  EXPECT_EQ(refreshes(), 2);
  EXPECT_EQ(overlay.count(QStringLiteral("updateServices")), 2);
  EXPECT_FALSE(controller->networkChanges().ritualsGuard());
  clock.advance(NetworkChanges::kRitualsAfterWakeMs);
  EXPECT_TRUE(controller->networkChanges().ritualsGuard());
}

TEST_F(NetworkChangesTest, WakeRebuildsPlaceholderThenStoredDestinations) {
  settings.setObject(QStringLiteral("additionalDestinations"),
                     QStringList{QStringLiteral("10.0.0.5.extension_placeholder,Office,0")});
  controller->peers.discoveredServices = {QStringLiteral("stale.local,Old,1")};
  controller->machineJustAwokeFromSleep();
  EXPECT_EQ(controller->peers.discoveredServices,
            (QStringList{QString::fromLatin1(NetworkChanges::kPlaceholderEntry),
                         QStringLiteral("10.0.0.5.extension_placeholder,Office,0")}));
  EXPECT_EQ(sorts, 1);
  EXPECT_EQ(overlay.lastArgs(QStringLiteral("updateServices")).value(0).toStringList(),
            controller->peers.discoveredServices);
}

TEST_F(NetworkChangesTest, NewNetworkEmptiesPeersOnceInNinetySeconds) {
  controller->peers.tables.hostsDictionary.insert(QStringLiteral("b.local"), PeerHostInfo{});
  controller->newNetworkDiscovered({{QStringLiteral("changes"), 1}});
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(controller->peers.tables.hostsDictionary.isEmpty());
  clock.advance(60000);
  controller->newNetworkDiscovered({});
  EXPECT_EQ(stops, 1);
  clock.advance(31000);
  controller->newNetworkDiscovered({});
  EXPECT_EQ(stops, 2);
}

TEST_F(NetworkChangesTest, NetworkChangeActsOnlyWhenTheServiceNameChanged) {
  settings.setString(QStringLiteral("previousHost"), QStringLiteral("me"));
  serviceName = QStringLiteral("me");
  controller->networkChangeCallback(QString::fromLatin1(NetworkChanges::kNetworkChangeName));
  EXPECT_FALSE(controller->networkChanges().ritualsGuard());
  controller->networkChangeCallback(QStringLiteral("other"));
  EXPECT_FALSE(controller->networkChanges().ritualsGuard());
  serviceName = QStringLiteral("me-2");
  controller->networkChangeCallback(QString::fromLatin1(NetworkChanges::kNetworkChangeName));
  EXPECT_TRUE(controller->networkChanges().ritualsGuard());
  clock.advance(NetworkChanges::kRitualsGuardMs);
  EXPECT_FALSE(controller->networkChanges().ritualsGuard());
}

}  // namespace
}  // namespace flicklet::test
