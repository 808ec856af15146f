/*
 * Checks Wake-on-LAN from the text of a hardware address to the datagrams sent for it. The text is
 * parsed into six bytes, these are repeated in a packet of fixed size, and one packet goes out per
 * entry of an address list. Parsing, packet layout and the collection of broadcast addresses are
 * compared as plain values, while sending is watched by a UDP listener on loopback. The last test
 * uses the real interfaces and skips itself elsewhere than on a test host.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QUdpSocket>

#include <arpa/inet.h>

#include <cstdio>

#include "engine/discovery/wolcontroller.h"
#include "eventloop.h"

namespace flicklet::test {
namespace {

// Six pairs of hex digits in either case and five colons make 6 * 2 + 5 = 17 characters, and the
// address must be complete within them.
TEST(WOLControllerTest, GetEtherAcceptsOnlySeventeenCharacterForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"00:1A:2b:3C:4d:5E", true},
      {"00:1a:2b:3c:4d:5e", true},
      {"00:1a:2b:3c:4d:5e trailing", true},  // what follows is ignored
      {"00:1a:2b:3c:4d", false},
      {"00-1a-2b-3c-4d-5e", false},
      {"0:1a:2b:3c:4d:5e", false},  // 16 characters
      {"00:1a:2b:3c:4d:5g", false},
      {"", false},
      {"unknown", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WOLController::get_ether(QByteArray(c.text)).has_value(), c.valid) << c.text;
  }
  const auto ether = WOLController::get_ether("00:1A:2b:3C:4d:5E");
  // Reading *ether from an empty optional is undefined, so the test has to stop here if parsing
  // failed.
  ASSERT_TRUE(ether);
  EXPECT_EQ(*ether, (WOLController::EtherAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
}

TEST(WOLControllerTest, MagicPacketIsSixFFThenSixteenCopies) {
  const WOLController::EtherAddress ether{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const QByteArray packet = WOLController::magicPacket(ether);
  ASSERT_EQ(packet.size(), WOLController::kMagicPacketBytes);
  EXPECT_EQ(packet.left(6), QByteArray(6, char(0xFF)));
  const QByteArray mac = QByteArray::fromHex("001a2b3c4d5e");
  // Copy i starts at byte 6 + 6 * i, so the last one covers bytes 96 to 101.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(packet.mid(6 + 6 * i, 6), mac) << i;
  }
}

TEST(WOLControllerTest, BroadcastAddressesSkipDownAndLoopbackAndGrowWithoutDuplicates) {
  // The list starts with an entry that must stay first. eth1 offers the same address again, eth2
  // is down and lo is loopback, so eth0 alone adds something.
  QStringList list{QStringLiteral("10.0.0.255")};
  const QList<WOLController::BroadcastInterface> interfaces{
      {QStringLiteral("eth0"), QStringLiteral("192.168.1.255"), true, false},
      {QStringLiteral("eth1"), QStringLiteral("10.0.0.255"), true, false},
      {QStringLiteral("eth2"), QStringLiteral("172.16.0.255"), false, false},
      {QStringLiteral("lo"), QStringLiteral("127.255.255.255"), true, true},
  };
  WOLController::appendBroadcastAddresses(list, interfaces);
  WOLController::appendBroadcastAddresses(list, interfaces);
  EXPECT_EQ(list, (QStringList{QStringLiteral("10.0.0.255"), QStringLiteral("192.168.1.255")}));
}

// The packets go to a listener on loopback (never to a real broadcast).
TEST(WOLControllerTest, WOLToMACSendsOnePacketPerAddressAndNothingForUnknown) {
  QUdpSocket listener;
  // Port 0 lets the system pick a free port, so parallel runs do not clash.
  ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
  const quint16 port = listener.localPort();
  // The same address twice has to give two packets: WOLToMAC sends per entry, and removing
  // duplicates is left to appendBroadcastAddresses.
  const QStringList addresses{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")};

  // Sent before the valid address, so that packets for "unknown" would already be queued and raise
  // the count above 2.
  WOLController::WOLToMAC(QStringLiteral("unknown"), addresses, port);
  WOLController::WOLToMAC(QStringLiteral("00:1a:2b:3c:4d:5e"), addresses, port);
  QList<QByteArray> datagrams;
  EXPECT_TRUE(waitUntil([&] {
    while (listener.hasPendingDatagrams()) {
      QByteArray data(qsizetype(listener.pendingDatagramSize()), Qt::Uninitialized);
      listener.readDatagram(data.data(), data.size());
      datagrams.append(data);
    }
    return datagrams.size() >= 2;
  }));
  // The wait above ends as soon as two packets are there. Without this pause and the second drain,
  // a surplus packet arriving later would go unnoticed.
  spinFor(50);
  while (listener.hasPendingDatagrams()) {
    QByteArray data(qsizetype(listener.pendingDatagramSize()), Qt::Uninitialized);
    listener.readDatagram(data.data(), data.size());
    datagrams.append(data);
  }
  ASSERT_EQ(datagrams.size(), 2);
  for (const QByteArray& d : datagrams) {
    EXPECT_EQ(d.size(), WOLController::kMagicPacketBytes);
    EXPECT_EQ(d.mid(6, 6), QByteArray::fromHex("001a2b3c4d5e"));
  }
}

TEST(WOLControllerTest, SendWolFailsForBadTextAndNullText) {
  // inet_pton fills in the address in network byte order, the form in which s_addr is handed on.
  // Loopback keeps a packet sent by mistake off the network.
  in_addr loopback{};
  ::inet_pton(AF_INET, "127.0.0.1", &loopback);
  EXPECT_EQ(WOLController::send_wol(nullptr, 9, loopback.s_addr), -1);
  EXPECT_EQ(WOLController::send_wol("00-1a-2b-3c-4d-5e", 9, loopback.s_addr), -1);
}

}  // namespace
}  // namespace flicklet::test

namespace flicklet::test {
namespace {

// Only on a test host (tests/e2e/messages_wakeonlan.sh runs it there): the
// broadcast goes out on the test link, never on this machine's interfaces.
TEST(WOLControllerLiveTest, SendsOnePacketPerBroadcastAddressOfTheTestHost) {
  if (qEnvironmentVariableIsEmpty("FLICKLET_TESTHOST")) {
    GTEST_SKIP() << "runs on a test host only";
  }
  QStringList broadcasts;
  WOLController::getBroadcastIP(broadcasts);
  // With an empty list the loop below would check nothing and no packet would be sent, yet the
  // test would pass.
  ASSERT_FALSE(broadcasts.isEmpty());
  for (const QString& address : broadcasts) {
    // This holds on a network such as a /24; a /25 can have a broadcast address ending in .127, so
    // the test host's network has to fit.
    EXPECT_TRUE(address.endsWith(QStringLiteral(".255"))) << address.toStdString();
  }
  WOLController::WOLToMAC(QStringLiteral("02:00:5e:10:00:01"), broadcasts);
  std::printf("broadcast addresses: %d\n", int(broadcasts.size()));
}

}  // namespace
}  // namespace flicklet::test
