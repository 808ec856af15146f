#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "engine/messages/incomingmessages.h"
#include "engine/messages/peerwindows.h"
#include "receiveroadfixture.h"

// Windows that other machines can open are bounded per peer, in all and by
// rate; what is held back goes to the recent-messages menu and one notice.
// Peers are told apart by their address: each writes from its own loopback
// address (127.0.0.x).
namespace flicklet {
namespace {

class PeerWindowsTest : public test::ReceiveRoadTest {
 protected:
  void SetUp() override {
    ReceiveRoadTest::SetUp();
    alerts.setMode(test::ScriptedAlertPresenter::Mode::Held);
    // Past the 42nd transfer, whose own alert is no peer's window.
    settings.setInteger(QStringLiteral("totalTransferCount"), 100000);
  }

  // One connection from `source`: writes the line, reads until the
  // controller closes; what it read back.
  QByteArray exchange(const char* source, const QByteArray& line) {
    QByteArray received;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.localPort());
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const bool connected =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size();
    EXPECT_TRUE(connected) << source << ": " << errno;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const bool closed = test::waitUntil([&] {
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, n);
      }
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
    EXPECT_TRUE(closed) << source;
    ::close(fd);
    return received;
  }
  static QByteArray veryOldLine(int n) {
    return "incoming chat message||Eve||hello " + QByteArray::number(n) + "||endChat\n";
  }
  int notices() const { return desktop.count(QStringLiteral("showHeldBackMessagesNotice")); }
  int lastNoticeCount() const {
    return desktop.lastArgs(QStringLiteral("showHeldBackMessagesNotice")).value(0).toInt();
  }
  void closeAllWindows() {
    while (alerts.pendingCount() > 0) {
      alerts.answerPending();
    }
  }
};

TEST_F(PeerWindowsTest, FloodOfOldFormLinesOpensOnlyTheCapOfWindows) {
  constexpr int kLines = 1000;
  for (int i = 0; i < kLines; ++i) {
    exchange("127.0.0.1", veryOldLine(i));
  }
  EXPECT_EQ(alerts.count(), PeerWindows::kMaxOpenPerPeer);
  EXPECT_EQ(alerts.pendingCount(), PeerWindows::kMaxOpenPerPeer);
  EXPECT_EQ(alerts.last().title, QStringLiteral("incoming message from Eve: hello 2"));
  // The rest are in the menu (its newest five) and counted in the notice.
  EXPECT_EQ(controller->incomingMessages().recentMessageTitles(),
            (QStringList{"hello 999", "hello 998", "hello 997", "hello 996", "hello 995"}));
  EXPECT_EQ(controller->peerWindows().heldBackCount(), kLines - PeerWindows::kMaxOpenPerPeer);
  EXPECT_EQ(lastNoticeCount(), kLines - PeerWindows::kMaxOpenPerPeer);
  EXPECT_EQ(desktop.count(QStringLiteral("bringApplicationForward")), PeerWindows::kMaxOpenPerPeer);

  // Another peer still gets its window, and a message shown again from the
  // menu is read in the one panel.
  exchange("127.0.0.2", veryOldLine(5000));
  EXPECT_EQ(alerts.count(), PeerWindows::kMaxOpenPerPeer + 1);
  EXPECT_EQ(alerts.last().title, QStringLiteral("incoming message from Eve: hello 5000"));
  controller->displayPreviousMessage(QStringLiteral("hello 999"));
  EXPECT_EQ(desktop.lastArgs(QStringLiteral("showIncomingMessagePanel")).value(2).toString(),
            QStringLiteral("hello 999"));

  // The notice closed, the next held-back window counts from one again.
  controller->heldBackMessagesNoticeClosed();
  exchange("127.0.0.1", veryOldLine(6000));
  EXPECT_EQ(lastNoticeCount(), 1);
}

TEST_F(PeerWindowsTest, CapInAllAndRatePerPeer) {
  const char* peers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const char* peer : peers) {
    for (int i = 0; i < PeerWindows::kMaxOpenPerPeer; ++i) {
      exchange(peer, veryOldLine(i));
    }
  }
  // Four peers of three each: the cap in all holds.
  EXPECT_EQ(alerts.pendingCount(), PeerWindows::kMaxOpenInAll);
  EXPECT_EQ(controller->peerWindows().openWindows(QStringLiteral("127.0.0.5")),
            PeerWindows::kMaxOpenInAll - 3 * PeerWindows::kMaxOpenPerPeer);
  closeAllWindows();
  EXPECT_EQ(controller->peerWindows().openWindows(), 0);

  // One peer whose windows are closed at once still opens only so many a
  // minute; a minute later it may again.
  const int before = int(alerts.count());
  for (int i = 0; i < 3 * PeerWindows::kMaxOpenedPerPeer; ++i) {
    exchange("127.0.0.6", veryOldLine(100 + i));
    closeAllWindows();
  }
  EXPECT_EQ(alerts.count() - before, PeerWindows::kMaxOpenedPerPeer);
  clock.advance(PeerWindows::kRatePeriodMs + 1);
  exchange("127.0.0.6", veryOldLine(200));
  EXPECT_EQ(alerts.count() - before, PeerWindows::kMaxOpenedPerPeer + 1);

  // The message panel replaces itself, but is brought up only at that rate.
  const int panels = desktop.count(QStringLiteral("showIncomingMessagePanel"));
  for (int i = 0; i < 2 * PeerWindows::kMaxOpenedPerPeer; ++i) {
    exchange("127.0.0.7", "incoming chat message*|*|h,Eve*|*|current " + QByteArray::number(i) +
                              "*|*|endChat\n");
  }
  EXPECT_EQ(desktop.count(QStringLiteral("showIncomingMessagePanel")) - panels,
            PeerWindows::kMaxOpenedPerPeer);
  EXPECT_EQ(controller->incomingMessages().recentMessageTitles().value(0),
            QStringLiteral("current 19"));
}

TEST_F(PeerWindowsTest, QuestionHeldBackRefusesWhatItAsked) {
  settings.setBool(QStringLiteral("incoming_file_approvals"), true);
  // Each offer replaces the last connection; its question stays open.
  for (int i = 0; i < PeerWindows::kMaxOpenPerPeer; ++i) {
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|offer.txt|3|u\n");
    ASSERT_TRUE(test::waitUntil([&] { return alerts.count() == i + 1; }));
  }
  const QByteArray answer = exchange("127.0.0.1", "FlickletIO - MetaData|more.txt|3|u\n");
  EXPECT_EQ(answer, "cancel flicklet transfer\n");
  EXPECT_EQ(alerts.count(), PeerWindows::kMaxOpenPerPeer);
  EXPECT_EQ(lastNoticeCount(), 1);
  EXPECT_EQ(test::treeOf(saveDir.path()), QStringList{});
}

TEST_F(PeerWindowsTest, UndecodableArchivesAreThePeersWindows) {
  const QByteArray garbage(2048, 'g');
  for (int i = 0; i <= PeerWindows::kMaxOpenPerPeer; ++i) {
    clock.advance(2000);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|bad" + QByteArray::number(i) + ".tar|" +
               QByteArray::number(garbage.size()) + "|u\n");
    peer->send(garbage);
    ASSERT_TRUE(test::waitUntil([&] {
      return peer->closed && !controller->receive.busyUnTarring &&
             !controller->transfer.transferInProgress;
    }));
    test::spinFor(50);
  }
  ASSERT_EQ(alerts.count(), PeerWindows::kMaxOpenPerPeer);
  EXPECT_TRUE(alerts.last().title.contains(QStringLiteral("could not be expanded")));
  EXPECT_EQ(lastNoticeCount(), 1);
  // The user's own alerts are never held back.
  controller->services().alerts->showMessage(AlertStyle::Warning, QStringLiteral("own"), {});
  EXPECT_EQ(alerts.last().title, QStringLiteral("own"));
}

}  // namespace
}  // namespace flicklet
