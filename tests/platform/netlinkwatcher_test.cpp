/*
 * Builds rtnetlink messages byte by byte, passes them to NetlinkWatcher::parseMessages and checks
 * the list of changes that comes back, then the summary userInfoFor makes of it. The parser tests
 * therefore need no socket and no change to the host's network. Two further tests start a real
 * watcher, and the one that alters the loopback device runs only when an environment variable
 * allows it.
 */
#include "platform/netlinkwatcher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <QProcess>

#include <cstring>

#include "eventloop.h"

namespace flicklet {
namespace {

// One netlink message: header, body, one IPv4 attribute.
template <typename Body>
QByteArray message(quint16 type, const Body& body, quint16 attributeType, const char* address) {
  in_addr addr{};
  ::inet_pton(AF_INET, address, &addr);
  // NLMSG_LENGTH adds the 16-byte header. For an 8-byte ifaddrmsg this is 16 + 8 + 8 = 32, the
  // last 8 being a 4-byte rtattr and the 4-byte address.
  const quint32 length = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(Body)) + RTA_LENGTH(sizeof addr));
  // The size is rounded up to netlink's alignment, so messages joined with + each start where a
  // parser looks for the next header.
  QByteArray bytes(qsizetype(NLMSG_ALIGN(length)), '\0');
  nlmsghdr header{};
  header.nlmsg_len = length;
  header.nlmsg_type = type;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
  rtattr attr{};
  attr.rta_len = RTA_LENGTH(sizeof addr);
  attr.rta_type = attributeType;
  // The attribute starts at the aligned end of the body, byte 24 for an ifaddrmsg, and
  // RTA_LENGTH(0) then skips its own header to byte 28.
  char* at = bytes.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(Body));
  std::memcpy(at, &attr, sizeof attr);
  std::memcpy(at + RTA_LENGTH(0), &addr, sizeof addr);
  return bytes;
}

// The attribute is a 4-byte IPv4 address whatever the family says, so an AF_INET6 message differs
// from an accepted one in ifa_family alone.
QByteArray addressMessage(quint16 type, unsigned char family, const char* address) {
  ifaddrmsg body{};
  body.ifa_family = family;
  body.ifa_index = 3;
  return message(type, body, IFA_LOCAL, address);
}

TEST(NetlinkWatcherTest, ParsesIPv4AddressAndRouteChangesOnly) {
  rtmsg route{};
  route.rtm_family = AF_INET;
  route.rtm_table = RT_TABLE_MAIN;
  rtmsg localTable = route;
  localTable.rtm_table = RT_TABLE_LOCAL;
  // Five messages go in and three changes come out: the AF_INET6 address and the route in the
  // local table are dropped, and the rest keep their order.
  const QByteArray buffer = addressMessage(RTM_NEWADDR, AF_INET, "10.9.0.2") +
                            addressMessage(RTM_NEWADDR, AF_INET6, "10.9.0.3") +
                            message(RTM_NEWROUTE, route, RTA_DST, "10.9.0.0") +
                            message(RTM_NEWROUTE, localTable, RTA_DST, "10.9.0.2") +
                            addressMessage(RTM_DELADDR, AF_INET, "10.9.0.1");
  const auto changes = NetlinkWatcher::parseMessages(buffer);
  ASSERT_EQ(changes.size(), 3);
  EXPECT_EQ(changes[0].kind, NetlinkWatcher::Change::Kind::AddressAdded);
  EXPECT_EQ(changes[0].address, QStringLiteral("10.9.0.2"));
  EXPECT_EQ(changes[0].interfaceIndex, 3);
  EXPECT_EQ(changes[1].kind, NetlinkWatcher::Change::Kind::RouteAdded);
  EXPECT_EQ(changes[2].kind, NetlinkWatcher::Change::Kind::AddressRemoved);
  const QVariantMap info = NetlinkWatcher::userInfoFor(changes);
  EXPECT_EQ(info.value(QStringLiteral("changes")).toInt(), 3);
  EXPECT_EQ(info.value(QStringLiteral("addresses")).toStringList(),
            QStringList{QStringLiteral("10.9.0.2")});
}

TEST(NetlinkWatcherTest, CutAndMalformedBuffersEndTheParse) {
  const QByteArray good = addressMessage(RTM_NEWADDR, AF_INET, "10.9.0.2");
  struct Case {
    const char* name;
    QByteArray bytes;
    qsizetype changes;
  };
  QByteArray zeroLength = good;
  // A zero length gives no step to the next message, so the parse has to end here and not reach
  // the good message that follows.
  std::memset(zeroLength.data(), 0, 4);  // nlmsg_len 0
  QByteArray overlong = good;
  const quint32 huge = 1 << 20;
  std::memcpy(overlong.data(), &huge, 4);
  // The cut body has 28 bytes while its header still claims 32. In the last case 10 bytes are too
  // few for a second header, yet the first change is kept.
  const Case cases[] = {
      {"empty", QByteArray(), 0},
      {"cut header", good.left(8), 0},
      {"cut body", good.left(good.size() - 4), 0},
      {"zero length", zeroLength + good, 0},
      {"length past the end", overlong, 0},
      {"good then cut", good + good.left(10), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetlinkWatcher::parseMessages(c.bytes).size(), c.changes) << c.name;
  }
}

TEST(NetlinkWatcherTest, StartsOnTheRouteSocket) {
  NetlinkWatcher watcher;
  EXPECT_TRUE(watcher.start());
  EXPECT_TRUE(watcher.isWatching());
}

// Only on a test host (tests/e2e/messages_network.sh runs it there): a real
// address change in the host's own network namespace.
TEST(NetlinkWatcherLiveTest, AnAddressAddedOnTheTestHostIsReported) {
  if (qEnvironmentVariableIsEmpty("FLICKLET_TESTHOST")) {
    GTEST_SKIP() << "runs on a test host only";
  }
  NetlinkWatcher watcher;
  ASSERT_TRUE(watcher.start());
  QStringList added;
  int networkChanges = 0;
  QObject::connect(&watcher, &NetlinkWatcher::ipv4StateChanged, &watcher,
                   [&](const QString& key, const QVariantMap& info) {
                     EXPECT_EQ(key, QStringLiteral("State:/Network/Global/IPv4"));
                     added += info.value(QStringLiteral("addresses")).toStringList();
                   });
  QObject::connect(&watcher, &NetlinkWatcher::networkConfigurationChanged, &watcher,
                   [&](const QString&) { ++networkChanges; });
  const QStringList address{QStringLiteral("192.0.2.77/32"), QStringLiteral("dev"),
                            QStringLiteral("lo")};
  // A non-zero result means that ip did not start or failed, and then there is no address to wait
  // for or to remove.
  ASSERT_EQ(QProcess::execute(
                QStringLiteral("ip"),
                QStringList{QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("add")} +
                    address),
            0);
  // EXPECT, not ASSERT, so that a timeout still reaches the command that takes the address off the
  // host again.
  EXPECT_TRUE(test::waitUntil([&] { return added.contains(QStringLiteral("192.0.2.77")); }));
  EXPECT_GE(networkChanges, 1);
  QProcess::execute(
      QStringLiteral("ip"),
      QStringList{QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("del")} + address);
}

}  // namespace
}  // namespace flicklet
