/*
 * Sends long lines through real loopback sockets and checks which ones arrive whole, which are
 * refused before sending and which make the receiver close the connection. The fixture opens a
 * listening socket and hands each accepted connection to the controller, so one controller plays
 * both sides. Results are read from the recorded panels, alerts and connection count, and from a
 * log captured by a process-wide message handler, which must be installed and restored around each
 * test.
 */
#include <QStringList>

#include <mutex>

#include "engine/messages/peerrequests.h"
#include "engine/protocol/peerprotocol.h"
#include "messagesfixture.h"

// How long a peer's lines may be: chat lines and clipboard pushes up to
// 1 MiB, every other line 64 KiB. The controller pushes to itself over
// loopback: what it sends is what its own receiver reads.
namespace flicklet::test {
namespace {

// Qt calls a message handler on whichever thread logs, so g_log is touched only under this mutex.
std::mutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

// The inner block releases the lock before the message is passed on. The mutex is not recursive,
// so a previous handler that logged something itself would otherwise deadlock here.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    std::lock_guard lock(g_logMutex);
    g_log.append(message);
  }
  if (g_previousHandler != nullptr) {
    g_previousHandler(type, context, message);
  }
}

class PeerLinesTest : public MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    // Port 0 lets the system choose; receiverTarget() reads the real number back.
    ASSERT_TRUE(receiver.acceptOnAddress(QHostAddress::LocalHost, 0).has_value());
    QObject::connect(&receiver, &AsyncSocket::newSocketAccepted, &context,
                     [this](AsyncSocket* socket) {
                       ++receivedConnections;
                       // The parent owns the accepted socket from here on, so it lives until the
                       // context is destroyed unless something deletes it earlier.
                       socket->setParent(&context);
                       controller->startReceivingOn(socket);
                     });
    {
      // The log is global and outlives a fixture, so lines of an earlier test would satisfy
      // logHas() if they stayed.
      std::lock_guard lock(g_logMutex);
      g_log.clear();
    }
    g_previousHandler = qInstallMessageHandler(captureLog);
  }
  void TearDown() override {
    // The handler is put back first, so messages logged while the base fixture shuts down are no
    // longer recorded.
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    MessagesTest::TearDown();
  }
  QString receiverTarget() const {
    return QStringLiteral("127.0.0.1:%1").arg(receiver.localPort());
  }
  QStringList shownTexts() const {
    QStringList texts;
    for (const auto& call : desktop.callsNamed(QStringLiteral("showIncomingMessagePanel"))) {
      texts << call.args.value(2).toString();
    }
    return texts;
  }
  static bool logHas(const QString& part) {
    std::lock_guard lock(g_logMutex);
    return std::any_of(g_log.cbegin(), g_log.cend(),
                       [&](const QString& line) { return line.contains(part); });
  }

  AsyncSocket receiver;
  int receivedConnections = 0;
};

// A text of about `bytes` bytes with no line end, different in every place.
QString clipboardOf(qsizetype bytes) {
  // The text is a run of counted numbers, "0 1 2 3 ", so a lost, repeated or swapped piece changes
  // it. The loop may overshoot; cutting to bytes - 1 and adding the dot gives exactly `bytes`
  // characters, which are also that many UTF-8 bytes. `bytes` must be at least 1.
  QString text;
  text.reserve(bytes);
  for (int i = 0; text.size() < bytes; ++i) {
    text += QStringLiteral("%1 ").arg(i);
  }
  text.truncate(bytes - 1);
  return text + QLatin1Char('.');  // receivers trim blanks at the end
}

TEST_F(PeerLinesTest, LongClipboardPushArrivesWhole) {
  // 200 KiB lies between the two limits: too long for an ordinary line, allowed for a clipboard
  // push.
  const QString text = clipboardOf(200 * 1024);
  clipboard.setText(text);
  // What the sender writes...
  controller->sendClipboardToHost(peerTarget());
  ASSERT_TRUE(waitUntil([&] { return !accepted.empty() && accepted[0]->closed; }, 10000));
  const QByteArray line = accepted[0]->received;
  ASSERT_TRUE(line.endsWith("endChat\n"));
  EXPECT_EQ(alerts.count(), 0);

  // ... is what a receiver reads and shows.
  AsyncSocket sender;
  // The recorded bytes are replayed unchanged over a plain socket, so the receiver is tested with
  // exactly what the sender wrote.
  ASSERT_TRUE(sender.connectToHost(QStringLiteral("127.0.0.1"), receiver.localPort(), 5));
  sender.writeData(line, -1, 1);
  ASSERT_TRUE(waitUntil([&] { return !shownTexts().isEmpty(); }, 10000));
  EXPECT_EQ(shownTexts().constLast().size(), text.size());
  // EXPECT_TRUE on the comparison keeps a failure from printing two texts of 200 KiB; the size
  // check above already gives a useful number.
  EXPECT_TRUE(shownTexts().constLast() == text);
}

TEST_F(PeerLinesTest, ClipboardLargerThanAReceiverReadsIsNotSent) {
  clipboard.setText(clipboardOf(2 * 1024 * 1024));
  controller->sendClipboardToHost(receiverTarget());
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts.last().title, QStringLiteral("The clipboard is too large to send."));
  EXPECT_TRUE(alerts.last().informativeText.contains(QStringLiteral("at most 1.0 MiB")))
      << alerts.last().informativeText.toStdString();
  EXPECT_EQ(controller->peerRequests().pendingRequestCount(), 0);

  // Continuous sync skips it with a log line and no window.
  sync.setHost(receiverTarget(), true);
  controller->broadcastClipboardToSyncedHosts();
  EXPECT_EQ(alerts.count(), 1);
  EXPECT_EQ(controller->peerRequests().pendingRequestCount(), 0);
  EXPECT_TRUE(logHas(QStringLiteral("clipboard sync: not sending a clipboard of")));

  // A chat text too long for a line is refused the same way.
  controller->sendChatMessageFromButton(receiverTarget(), clipboardOf(2 * 1024 * 1024));
  ASSERT_EQ(alerts.count(), 2);
  EXPECT_EQ(alerts.last().title, QStringLiteral("The message is too long to send."));
  // A connection opened by mistake would be accepted a little later, so the event loop runs for a
  // while before zero is checked.
  spinFor(200);
  EXPECT_EQ(receivedConnections, 0);
  EXPECT_TRUE(shownTexts().isEmpty());
}

TEST_F(PeerLinesTest, OtherLinesKeepTheShortLimit) {
  // 100 KiB is above the short limit and below the long one, so the first three lines are cut off
  // only if the short limit applies to them. The third contains the chat keyword, but not at its
  // start, and so gains no longer limit. The fourth has a text of the full long limit, and its
  // header and end word push it over.
  const QByteArray padding(100 * 1024, 'p');
  const struct {
    const char* name;
    QByteArray line;
  } cases[] = {
      {"metadata line", "FlickletIO - MetaData|" + padding + "|3|u\n"},
      {"clipboard request", "get clipboard" + padding + "\n"},
      {"chat keyword after the start", padding + "incoming chat message*|*|h,u*|*|x*|*|endChat\n"},
      {"chat line over its own limit",
       PeerProtocol::chatLine(QStringLiteral("h"), QStringLiteral("u"),
                              clipboardOf(kPeerMessageLineMaxBytes), float(kFlickletVersion))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncSocket sender;
    bool closed = false;
    QObject::connect(&sender, &AsyncSocket::disconnected, &context, [&] { closed = true; });
    ASSERT_TRUE(sender.connectToHost(QStringLiteral("127.0.0.1"), receiver.localPort(), 5));
    sender.writeData(c.line, -1, 1);
    sender.readData(-1, 0);
    ASSERT_TRUE(waitUntil([&] { return closed; }, 10000));
    EXPECT_TRUE(shownTexts().isEmpty());
    EXPECT_FALSE(controller->transfer.transferInProgress);
  }
  // A chat line of the longer kind still arrives afterwards.
  AsyncSocket sender;
  // A fresh connection after four closed ones shows that the refusals left the controller able to
  // receive. The same 100 KiB that was too long above is accepted here, because the line starts as
  // a chat line.
  ASSERT_TRUE(sender.connectToHost(QStringLiteral("127.0.0.1"), receiver.localPort(), 5));
  sender.writeData(PeerProtocol::chatLine(QStringLiteral("h"), QStringLiteral("u"),
                                          clipboardOf(100 * 1024), float(kFlickletVersion)),
                   -1, 1);
  ASSERT_TRUE(waitUntil([&] { return !shownTexts().isEmpty(); }, 10000));
  EXPECT_EQ(shownTexts().constLast().size(), 100 * 1024);
}

}  // namespace
}  // namespace flicklet::test
