#include <QHostAddress>

#include "engine/messages/incomingmessages.h"
#include "engine/messages/peerrequests.h"
#include "engine/protocol/peerprotocol.h"
#include "messagesfixture.h"

// Two controllers on two test hosts (tests/e2e/messages_chat.sh runs one on
// each): a chat line crosses the test link, is shown on the receiver, and
// closing the panel sends the sender its receipt. Skipped anywhere else.
namespace flicklet::test {
namespace {

// A clipboard longer than the 64 KiB of other lines.
QString longClipboardText() {
  return QString(200 * 1024, QLatin1Char('L'));
}

class MessagesLiveTest : public MessagesTest {
 protected:
  void SetUp() override {
    peerAddress = qEnvironmentVariable("FLICKLET_PEER_ADDRESS");
    if (qEnvironmentVariableIsEmpty("FLICKLET_TESTHOST") || peerAddress.isEmpty()) {
      GTEST_SKIP() << "runs on a test host only";
    }
    MessagesTest::SetUp();
    controller->platform.truncatedUserNameFromBonjour = qEnvironmentVariable("FLICKLET_TESTHOST");
    // The peer speaks the current protocol (as its published record says).
    controller->peers.tables.destinationVersionsDict.insert(peerAddress, kFlickletVersion);
    controller->listenForIncomingConnections();
    ASSERT_EQ(controller->listeningPort(), kDefaultPeerPort);
  }
  QString peerAddress;
};

TEST_F(MessagesLiveTest, ReceiverShowsTheMessageAndAcknowledgesIt) {
  ASSERT_TRUE(waitUntil(
      [&] { return desktop.count(QStringLiteral("showIncomingMessagePanel")) > 0; }, 30000));
  const QVariantList shown = desktop.lastArgs(QStringLiteral("showIncomingMessagePanel"));
  EXPECT_EQ(shown.value(2).toString(), QStringLiteral("hi\rthere"));
  EXPECT_EQ(controller->incomingMessages().recentMessageTitles(),
            QStringList{QStringLiteral("hi\rthere")});
  EXPECT_EQ(settings.stringForKey(QStringLiteral("addressForReturnReceipt")), peerAddress);
  controller->incomingInfo_Dismiss();
  // The receipt is on its way once its connection has closed again.
  AsyncSocket* receipt = controller->connections.myChatSocket;
  ASSERT_NE(receipt, nullptr);
  EXPECT_TRUE(waitUntil(
      [&] {
        return controller->connections.myChatSocket == nullptr ||
               !controller->connections.myChatSocket->isConnected();
      },
      10000));
  spinFor(500);
}

TEST_F(MessagesLiveTest, SenderGetsTheReceipt) {
  controller->sendChatMessageFromButton(peerAddress, QStringLiteral("hi\nthere"));
  ASSERT_TRUE(waitUntil(
      [&] {
        return notifier.count() > 0 &&
               notifier.last().title.startsWith(QStringLiteral("Your message has been read"));
      },
      30000));
  EXPECT_EQ(controller->peerRequests().pendingRequestCount(), 0);
}

TEST_F(MessagesLiveTest, ClipboardOwnerAnswersAndShowsEachPushOnce) {
  clipboard.setText(QStringLiteral("from B"));
  const auto shownTexts = [&] {
    QStringList texts;
    for (const auto& call : desktop.callsNamed(QStringLiteral("showIncomingMessagePanel"))) {
      texts << call.args.value(2).toString();
    }
    return texts;
  };
  ASSERT_TRUE(waitUntil([&] { return shownTexts().size() >= 3; }, 30000)) << shownTexts().size();
  spinFor(2000);  // an echo or a second push would arrive meanwhile
  EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("pushed"), QStringLiteral("sync text"),
                                       longClipboardText()}));
  EXPECT_EQ(clipboard.text(), QStringLiteral("from B"));
}

TEST_F(MessagesLiveTest, ClipboardPullPushAndSync) {
  PeerRequests& requests = controller->peerRequests();
  // The peer holds one incoming connection at a time: a new one replaces a
  // held one it has not read yet, so the steps leave it time to read.
  const auto letThePeerRead = [] { spinFor(300); };
  clipboard.setText(QStringLiteral("pushed"));
  controller->sendClipboardToHost(peerAddress);
  ASSERT_TRUE(waitUntil([&] { return requests.pendingRequestCount() == 0; }, 10000));
  letThePeerRead();

  int broadcasts = 0;
  sync.setOnBroadcast([&] {
    ++broadcasts;
    controller->broadcastClipboardToSyncedHosts();
  });
  sync.setHost(peerAddress, true);
  controller->getClipboardFromHost(peerAddress);
  ASSERT_TRUE(waitUntil([&] { return clipboard.text() == QLatin1String("from B"); }, 10000));
  for (int tick = 0; tick < 5; ++tick) {
    clock.advance(ClipboardSyncManager::kPollIntervalMs);
  }
  EXPECT_EQ(broadcasts, 0);  // the pulled text is not sent back
  letThePeerRead();

  clipboard.setText(QStringLiteral("sync text"));
  clock.advance(ClipboardSyncManager::kPollIntervalMs);
  EXPECT_EQ(broadcasts, 1);
  ASSERT_TRUE(waitUntil([&] { return requests.pendingRequestCount() == 0; }, 10000));
  clock.advance(ClipboardSyncManager::kPollIntervalMs * 3);
  EXPECT_EQ(broadcasts, 1);
  letThePeerRead();

  // Longer than a peer reads: skipped, nothing is sent and no window opens.
  clipboard.setText(QString(2 * 1024 * 1024, QLatin1Char('X')));
  clock.advance(ClipboardSyncManager::kPollIntervalMs);
  EXPECT_EQ(broadcasts, 2);
  EXPECT_EQ(requests.pendingRequestCount(), 0);
  EXPECT_EQ(alerts.count(), 0);
  // Longer than other lines: it arrives whole.
  clipboard.setText(longClipboardText());
  clock.advance(ClipboardSyncManager::kPollIntervalMs);
  EXPECT_EQ(broadcasts, 3);
  ASSERT_TRUE(waitUntil([&] { return requests.pendingRequestCount() == 0; }, 10000));
}

}  // namespace
}  // namespace flicklet::test
