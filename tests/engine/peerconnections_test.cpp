/*
 * Checks how a peer connection is chosen, opened, retried and given up. The first tests call
 * static rules that turn settings and destination texts into hosts and ports. The later ones drive
 * a whole controller against real loopback sockets, while its timers follow a clock the tests
 * advance by hand. Socket events therefore have to be awaited with waitUntil before the clock is
 * moved, or a timer would run ahead of the network result it depends on.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "engine/transfer/peerconnector.h"
#include "platform/asyncsocket.h"
#include "sendroadfixture.h"

namespace flicklet {
namespace {

using test::FakeReceiver;
using test::waitUntil;

// A loopback port nothing listens on.
quint16 closedPort() {
  // The system picks a free port, and the server's destructor closes it on return, so a later
  // connection to that number is refused.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

TEST(PeerConnectorRules, ListeningPortFromTheSetting) {
  // Values from 2 to 65535 are taken as they are. Everything outside, including 1, falls back to
  // 5052: 65536 would not fit a quint16 and -4 is no port.
  const std::pair<qint64, quint16> cases[] = {
      {0, 5052}, {1, 5052}, {2, 2}, {6000, 6000}, {65535, 65535}, {65536, 5052}, {-4, 5052}};
  for (const auto& [setting, port] : cases) {
    EXPECT_EQ(PeerConnector::listeningPortForSetting(setting), port) << setting;
  }
}

TEST(PeerConnectorRules, HostAndPortOfADestination) {
  PeerTables tables;
  tables.customPortsDict.insert(QStringLiteral("10.0.0.8"), 6000);
  struct Case {
    const char* chosen;
    const char* host;
    quint16 port;
  };
  const Case cases[] = {
      {"10.0.0.7:6001.extension_placeholder", "10.0.0.7", 6001},
      {"studio.local.extension_placeholder", "studio.local", 5052},
      {"10.0.0.8", "10.0.0.8", 6000},
      {"mac.local", "mac.local", 5052},
      {"10.0.0.7:99999.extension_placeholder", "10.0.0.7", 0},  // refused when connecting
  };
  for (const Case& c : cases) {
    const auto target = PeerConnector::hostAndPortFor(QString::fromLatin1(c.chosen), tables);
    EXPECT_EQ(target.host, QString::fromLatin1(c.host)) << c.chosen;
    EXPECT_EQ(target.port, c.port) << c.chosen;
  }
}

// Counting dots is not enough: the second name has four labels but no numbers, and 256 is above
// the largest value of one octet.
TEST(PeerConnectorRules, IPv4FormIsAnAddressNotFourLabels) {
  EXPECT_TRUE(PeerConnector::isIPv4Form(QStringLiteral("192.168.1.20")));
  EXPECT_FALSE(PeerConnector::isIPv4Form(QStringLiteral("mac.office.example.lan")));
  EXPECT_FALSE(PeerConnector::isIPv4Form(QStringLiteral("10.0.7")));
  EXPECT_FALSE(PeerConnector::isIPv4Form(QStringLiteral("10.0.0.256")));
}

class PeerConnectionsTest : public test::SendRoadTest {
 protected:
  // A send of one small file to the given destination entry (menu road).
  void sendTo(const QString& entry) {
    // The five bytes of "hello" are the size 5 that the metadata line announces. An ASSERT here
    // leaves only this helper, so the calling test goes on and fails at its own waits.
    const QString file = makeFile(QStringLiteral("note.txt"), "hello");
    ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, addDestination(entry, true)));
  }
};

TEST_F(PeerConnectionsTest, ListenerRetriesEveryFiveSecondsUpTo199Attempts) {
  // Holding the port for the whole retry phase makes each listen attempt fail.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
  settings.setInteger(QStringLiteral("customPort"), taken.serverPort());
  c->listenForIncomingConnections();
  EXPECT_EQ(c->listeningPort(), 0);
  // The counter is one ahead of the failures: it reads 2 after the first failed attempt, hence 200
  // after 199.
  EXPECT_EQ(c->connections.socketConnectionAttempts, 2);
  // 300 steps are more than the 198 retries left, so a retry loop without an end would push the
  // counter past 200.
  for (int i = 0; i < 300; ++i) {
    clock.advance(PeerConnector::kListenRetryMs);
  }
  EXPECT_EQ(c->connections.socketConnectionAttempts, 200);  // 199 failed attempts in a row
  EXPECT_FALSE(c->connections.tryListeningAgainTimer &&
               c->connections.tryListeningAgainTimer->isActive());

  // The number must be read before close(), because a closed QTcpServer reports port 0.
  const quint16 port = taken.serverPort();
  taken.close();
  c->listenForIncomingConnections();
  EXPECT_EQ(c->listeningPort(), port);
  EXPECT_EQ(c->connections.socketConnectionAttempts, 1);
}

TEST_F(PeerConnectionsTest, IncomingConnectionIsHeldUnlessATransferRuns) {
  // A port the system picks, so the listener never meets another test's.
  services.peerListenPort = 0;
  // The controller is destroyed and made again so that the new one starts with the listen port set
  // just above.
  dealWithTheData::destroyForTesting();
  c = makeController();
  c->listenForIncomingConnections();
  ASSERT_NE(c->listeningPort(), 0);

  QTcpSocket first;
  first.connectToHost(QHostAddress::LocalHost, c->listeningPort());
  ASSERT_TRUE(waitUntil([&] { return c->connections.receivingSocket != nullptr; }));

  // Only the flag is set and no file moves; it alone decides that the next incoming connection is
  // closed.
  c->setTransferInProgress(true);
  QTcpSocket during;
  bool closed = false;
  // Connected before connectToHost, so a close that follows at once is not missed.
  QObject::connect(&during, &QTcpSocket::disconnected, [&] { closed = true; });
  during.connectToHost(QHostAddress::LocalHost, c->listeningPort());
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(first.state(), QAbstractSocket::ConnectedState) << "the held connection is undisturbed";
}

TEST_F(PeerConnectionsTest, ManualDestinationConnectsToItsHostAndPort) {
  FakeReceiver receiver;
  sendTo(QStringLiteral("127.0.0.1:%1.extension_placeholder,Studio,0").arg(receiver.port()));
  ASSERT_TRUE(waitUntil([&] { return receiver.hasLine(); }));
  EXPECT_TRUE(receiver.firstLine().startsWith("FlickletIO - MetaData|note.txt|5|Alex"));
  // The saved destination is the bare host; the port taken from the same text is stored under its
  // own key.
  EXPECT_EQ(settings.stringForKey(QStringLiteral("lastChosenDestination")),
            QStringLiteral("127.0.0.1"));
  EXPECT_EQ(settings.integerForKey(QStringLiteral("lastChosenPort")), receiver.port());
  EXPECT_EQ(c->platform.sendingPort, receiver.port());
}

TEST_F(PeerConnectionsTest, UnreachableHostGivesUpAfterItsRetriesThenCancels) {
  sendTo(QStringLiteral("127.0.0.1:%1.extension_placeholder,Gone,0").arg(closedPort()));
  // The refusal comes from the real network, so it is awaited before the clock moves.
  ASSERT_TRUE(waitUntil([&] {
    return desktop.count("files") > 0 && desktop.lastArgs("files").value(0) ==
                                             QStringLiteral("wait a few seconds and try again.");
  }));
  EXPECT_EQ(desktop.lastArgs("message").value(0), QStringLiteral("connection refused"));

  // One millisecond short of the 7.5 s limit: the three retries have run, 2 s apart, and no
  // notification has been shown. The next millisecond crosses the limit.
  clock.advance(7499);
  EXPECT_EQ(notifier.count(), 0);
  EXPECT_EQ(desktop.count("signalRetry"), 3);  // at 1.5, 3.5 and 5.5 s
  clock.advance(1);
  ASSERT_EQ(notifier.count(), 1);
  EXPECT_EQ(notifier.last().title, QStringLiteral("Remote host not available."));
  EXPECT_EQ(desktop.lastArgs("files").value(0), QStringLiteral("host not available"));
  EXPECT_EQ(desktop.lastArgs("message").value(0), QStringLiteral("error: remote  "));
  // Earlier steps may have recorded cancels already, so only the increase is checked.
  const int cancelsBefore = secureCopy.count("cancelSCP");
  clock.advance(PeerConnector::kGiveUpCancelMs);
  EXPECT_GT(secureCopy.count("cancelSCP"), cancelsBefore) << "cancelled 3 s after giving up";
}

TEST_F(PeerConnectionsTest, ParallelAttemptToTheOtherAddressWinsTheRace) {
  // "localhost" answers nowhere on this port; its recorded address 127.0.0.2 does.
  FakeReceiver receiver(QHostAddress(QStringLiteral("127.0.0.2")));
  if (!receiver.server.isListening()) {
    GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  }
  c->peers.tables.hostsDictionary.insert(QStringLiteral("localhost"),
                                         PeerHostInfo{QStringLiteral("127.0.0.2"), {}, {}});
  c->peers.tables.customPortsDict.insert(QStringLiteral("localhost"), receiver.port());
  const QString file = makeFile(QStringLiteral("race.txt"), "race");
  ASSERT_TRUE(
      c->sendFilesFromServiceMenu({file}, addDestination(QStringLiteral("localhost,Bob,0,6.41"))));
  // Real time has to pass first, so that the refusal is delivered before the clock releases the
  // parallel attempt.
  ASSERT_TRUE(waitUntil([&] { return c->connections.mySocket != nullptr; }));
  test::spinFor(100);  // the primary is refused
  clock.advance(PeerConnector::kParallelDelayMs);
  ASSERT_TRUE(waitUntil([&] { return receiver.hasLine(); }));
  EXPECT_TRUE(receiver.firstLine().startsWith("FlickletIO - MetaData|race.txt|4|"));
  EXPECT_EQ(settings.stringForKey(QStringLiteral("lastChosenDestination")),
            QStringLiteral("127.0.0.2"));
  // Once the race is decided, the parallel pointer is empty and the flag records the win; the
  // payload below then arrives at the receiver of the winning address.
  EXPECT_EQ(c->connections.myParallelSocket, nullptr);
  EXPECT_TRUE(c->connections.raceSocketWon);
  ASSERT_TRUE(waitUntil([&] { return receiver.payload() == "race"; }));
}

}  // namespace
}  // namespace flicklet
