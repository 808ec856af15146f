/*
 * Checks how a message to another peer finds its target, and how chat lines, clipboard pushes and
 * clipboard requests travel over real loopback connections and end. The two target tests call
 * static functions on plain data. The others use the fixture's controller, whose connections to
 * `peer` show up in `accepted`, so each of those tests waits for an entry there before it reads
 * one. Socket traffic needs the event loop (waitUntil, spinFor), while timers move by
 * clock.advance.
 */
#include "engine/messages/peerrequests.h"

#include "engine/protocol/peerprotocol.h"
#include "messagesfixture.h"

namespace flicklet::test {
namespace {

TEST(PeerRequestsTargetTest, HostAndPortFromTextTableOrDefault) {
  PeerTables tables;
  tables.customPortsDict.insert(QStringLiteral("10.0.1.7"), 6000);
  struct Case {
    const char* text;
    const char* host;
    quint16 port;
  };
  // The part after the first colon is the port and a third part is dropped. A port that is no
  // number gives 0, not the default: 5052 is for text without a port whose host is not in the
  // table either.
  const Case cases[] = {
      {"10.0.1.5:6000", "10.0.1.5", 6000}, {"10.0.1.5:6000:x", "10.0.1.5", 6000},
      {"10.0.1.5:abc", "10.0.1.5", 0},     {"10.0.1.7", "10.0.1.7", 6000},
      {"peer.local", "peer.local", 5052},
  };
  for (const Case& c : cases) {
    const auto target = PeerRequests::targetFor(QString::fromLatin1(c.text), tables);
    EXPECT_EQ(target.host, QString::fromLatin1(c.host)) << c.text;
    EXPECT_EQ(target.port, c.port) << c.text;
  }
}

TEST(PeerRequestsTargetTest, MenuTitleFindsHostByHostPartOrByName) {
  // Entries are split at commas. A title with a colon is matched by the host before it; "Office"
  // has none and is matched by the second field, and its host comes back without the suffix.
  const QStringList services{
      QStringLiteral("alpha.local,Alice,1"),
      QStringLiteral("10.0.0.9.extension_placeholder,Office,0"),
  };
  EXPECT_EQ(PeerRequests::hostFromMenuTitle(QStringLiteral("alpha.local: Alice"), services),
            QStringLiteral("alpha.local"));
  EXPECT_EQ(PeerRequests::hostFromMenuTitle(QStringLiteral("Office"), services),
            QStringLiteral("10.0.0.9"));
  EXPECT_EQ(PeerRequests::hostFromMenuTitle(QStringLiteral("nobody: x"), services), QString());
}

TEST_F(MessagesTest, ChatLineGoesOutAsOneLineAndStoresTheTarget) {
  controller->sendChatMessageFromButton(peerTarget(), QStringLiteral("hi\nthere"));
  // Closing comes after the whole line, so what was received is complete once the flag is set.
  ASSERT_TRUE(waitUntil([&] { return !accepted.empty() && accepted[0]->closed; }));
  const QByteArray line = accepted[0]->received;
  EXPECT_TRUE(line.startsWith("incoming chat message||")) << line.constData();  // no version known
  // A line feed ends a protocol line, so the one inside the text travels as a carriage return and
  // only the last byte is a line feed.
  EXPECT_TRUE(line.contains("||hi\rthere||endChat\n")) << line.constData();
  EXPECT_EQ(settings.stringForKey(QStringLiteral("lastChosenDestination")),
            QStringLiteral("127.0.0.1"));
  EXPECT_EQ(settings.integerForKey(QStringLiteral("lastChosenPort")), peer.localPort());
  EXPECT_EQ(desktop.count(QStringLiteral("closeChatWindow")), 1);
  EXPECT_EQ(controller->peerRequests().pendingRequestCount(), 0);
}

TEST_F(MessagesTest, BroadcastGivesEverySyncedHostItsOwnConnection) {
  clipboard.setText(QStringLiteral("shared text"));
  const QString target = peerTarget();
  sync.setHost(target, true);
  // The extra ":x" makes a second entry for the same listener: the target drops it, so both
  // entries lead to one port.
  sync.setHost(QStringLiteral("127.0.0.1:%1").arg(peer.localPort()) + QStringLiteral(":x"), true);
  controller->broadcastClipboardToSyncedHosts();
  // Counted before the event loop runs again, so neither request can have finished yet.
  EXPECT_EQ(controller->peerRequests().pendingRequestCount(), 2);
  ASSERT_TRUE(waitUntil(
      [&] { return accepted.size() == 2 && accepted[0]->closed && accepted[1]->closed; }));
  for (const auto& a : accepted) {
    EXPECT_TRUE(a->received.contains("||shared text||endChat\n")) << a->received.constData();
  }
}

TEST_F(MessagesTest, UnansweredRequestFailsAloneAndLeavesATransferRunning) {
  AsyncSocket silent;  // a port nobody listens on: connects fail
  // Port 0 lets the system pick a free port; closing the socket then leaves a number that refuses
  // connections.
  ASSERT_TRUE(silent.acceptOnAddress(QHostAddress::LocalHost, 0).has_value());
  const quint16 deadPort = silent.localPort();
  silent.disconnectNow();
  controller->setTransferInProgress(true);
  desktop.clearCalls();
  controller->sendClipboardToHost(QStringLiteral("127.0.0.1:%1").arg(deadPort));
  spinFor(50);
  clock.advance(PeerRequests::kConnectTimerMs);
  EXPECT_EQ(controller->peerRequests().pendingRequestCount(), 0);
  // The flag was set by hand and belongs to no request, so a failing request must not clear it.
  EXPECT_TRUE(controller->transfer.transferInProgress);
  EXPECT_EQ(desktop.count(QStringLiteral("files")), 0);  // the transfer's window
}

TEST_F(MessagesTest, ClipboardRequestAppliesTheReplyAndSuppressesItsEcho) {
  int broadcasts = 0;
  sync.setOnBroadcast([&] { ++broadcasts; });
  sync.setHost(QStringLiteral("someone"), true);
  controller->getClipboardFromHost(peerTarget());
  ASSERT_TRUE(waitUntil([&] {
    return !accepted.empty() && accepted[0]->received == PeerProtocol::clipboardRequestLine();
  }));
  // The text holds the field separator itself and must still reach the clipboard in one piece.
  accepted[0]->socket->writeData(
      PeerProtocol::clipboardReplyLine(QStringLiteral("Bob"), QStringLiteral("a*|*|b"), 6.41F), -1,
      1);
  ASSERT_TRUE(waitUntil([&] { return clipboard.text() == QLatin1String("a*|*|b"); }));
  EXPECT_TRUE(desktop.lastArgs(QStringLiteral("showToolTip"))
                  .value(0)
                  .toString()
                  .startsWith(QStringLiteral("the following text from Bob")));
  // Four poll intervals let the manager notice the changed clipboard; text that came from a peer
  // must not go out again.
  clock.advance(ClipboardSyncManager::kPollIntervalMs * 4);
  EXPECT_EQ(broadcasts, 0);
  EXPECT_TRUE(waitUntil([&] { return controller->peerRequests().pendingRequestCount() == 0; }));
}

TEST_F(MessagesTest, CancelledClipboardRequestIgnoresALateReply) {
  clipboard.setText(QStringLiteral("mine"));
  controller->getClipboardFromHost(peerTarget());
  ASSERT_TRUE(waitUntil([&] { return !accepted.empty() && !accepted[0]->received.isEmpty(); }));
  controller->peerRequests().cancelClipboardRequest();
  EXPECT_EQ(controller->connections.myClipboardSocket, nullptr);
  accepted[0]->socket->writeData(
      PeerProtocol::clipboardReplyLine(QStringLiteral("Bob"), QStringLiteral("theirs"), 6.41F), -1,
      1);
  EXPECT_TRUE(waitUntil([&] { return accepted[0]->closed; }));
  // Gives a wrongly applied reply time to reach the clipboard before the check.
  spinFor(50);
  EXPECT_EQ(clipboard.text(), QStringLiteral("mine"));
}

TEST_F(MessagesTest, RefusedClipboardRequestSendsNothingBack) {
  settings.setBool(QStringLiteral("clipboard_requests"), true);
  alerts.queueButton(QStringLiteral("No"));
  clipboard.setText(QStringLiteral("private"));
  AsyncSocket requester;
  QByteArray got;
  bool closed = false;
  QObject::connect(&requester, &AsyncSocket::readCompleted, &context,
                   [&](const QByteArray& data, long) { got += data; });
  QObject::connect(&requester, &AsyncSocket::disconnected, &context, [&] { closed = true; });
  ASSERT_TRUE(requester.connectToHost(QStringLiteral("127.0.0.1"), peer.localPort()).has_value());
  ASSERT_TRUE(waitUntil([&] { return !accepted.empty(); }));
  // The accepted side plays the controller's receiving socket.
  AsyncSocket* receiving = accepted[0]->socket;
  // Cuts the fixture's own handlers off this socket, so that they do not act beside the
  // controller.
  receiving->disconnect(&context);
  controller->connections.receivingSocket = receiving;
  requester.writeData(PeerProtocol::clipboardRequestLine(), -1, 789);
  requester.readData(-1, 0);
  controller->peerRequests().answerClipboardRequest(receiving);
  EXPECT_EQ(alerts.count(), 1);
  EXPECT_TRUE(waitUntil([&] { return closed; }));
  // Checked after the close, when no more bytes can come.
  EXPECT_TRUE(got.isEmpty());
}

}  // namespace
}  // namespace flicklet::test
