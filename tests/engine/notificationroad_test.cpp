/*
 * Sends files and read notices from a scripted peer through the controller and checks what comes
 * out at stub desktop services on a private bus. A notification passes through
 * IdleHoldingNotifier, then DBusUserNotifier, then the client connection, and reaches the stubs on
 * a second connection, so it really crosses the bus. Idle checks run on the fake clock and need an
 * explicit advance, while socket and bus traffic runs in real time and needs waitUntil or spinFor.
 * The last test leaves the controller out and checks the reveal and its fallback directly on
 * FreedesktopWorkspace.
 */
#include <QDBusConnection>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/protocol/peerprotocol.h"
#include "engine/workspace.h"
#include "fakefilemanager.h"
#include "fakeidletimesource.h"
#include "fakenotificationserver.h"
#include "platform/dbususernotifier.h"
#include "platform/idleholdingnotifier.h"
#include "privatebus.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

// More than 30 units of 2^30 ns.
constexpr auto kAway = 40s;

// The newline ends the header and the content follows it directly. A one-byte one.txt from Bea
// gives "FlickletIO - MetaData|one.txt|1|Bea" and a newline. Nothing is escaped, so a name with a
// bar or a newline in it would add a field or end the line early.
QByteArray metaData(const QByteArray& name, quint64 size, const QByteArray& sender) {
  return "FlickletIO - MetaData|" + name + "|" + QByteArray::number(size) + "|" + sender + "\n";
}

// The receive road with the program's own notifications: the notifier that
// holds them while the user is away over the D-Bus one, talking to a stub
// notification server, and reveals through a stub file manager, all on a
// private bus. Idle time and clock are the test's.
class NotificationRoadTest : public test::ReceiveRoadTest {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    bus = std::make_unique<test::PrivateBus>();
    ASSERT_FALSE(bus->address().isEmpty());
    client = std::make_unique<QDBusConnection>(bus->connect(QStringLiteral("road-client")));
    server = std::make_unique<QDBusConnection>(bus->connect(QStringLiteral("road-server")));
    // The slots take the incoming method calls. The signals are needed as well: a test emits
    // ActionInvoked on the stub object, and only an exported signal goes out on the bus to the
    // notifier.
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
    // Each object is registered before its service name is claimed, so whoever sees the name also
    // finds the object behind it.
    ASSERT_TRUE(server->registerObject(QString::fromLatin1(DBusUserNotifier::kObjectPath),
                                       &notificationServer, exported));
    ASSERT_TRUE(server->registerService(QString::fromLatin1(DBusUserNotifier::kServiceName)));
    ASSERT_TRUE(server->registerObject(QString::fromLatin1(test::FakeFileManager::kObjectPath),
                                       &fileManager, exported));
    ASSERT_TRUE(server->registerService(QString::fromLatin1(test::FakeFileManager::kServiceName)));
    desktopNotifier = std::make_unique<DBusUserNotifier>(*client);
    held = std::make_unique<IdleHoldingNotifier>(*desktopNotifier, idle, clock);
    // Set before the base SetUp runs, so that what it builds from services already gets the
    // holding notifier.
    services.notifier = held.get();
    ReceiveRoadTest::SetUp();
    workspace = std::make_unique<FreedesktopWorkspace>(*client);
    controller->setWorkspace(workspace.get());
    // Starts the checks that advancing the clock by kIdleCheckInterval later sets off; the away
    // test depends on them.
    held->startIdleCountdown();
  }
  // Takes things down from the user to the used: held refers to desktopNotifier, which was made on
  // client, and the bus goes after both connections.
  void TearDown() override {
    ReceiveRoadTest::TearDown();
    held.reset();
    desktopNotifier.reset();
    client.reset();
    server.reset();
    bus.reset();
  }

  // Returns once the peer's line is closed and the controller has ended the transfer, so calls in
  // a row never overlap. A failed ASSERT leaves only this helper; the calling test runs on with
  // the failure recorded.
  void receiveFile(const QByteArray& name, const QByteArray& content, const QByteArray& sender) {
    auto peer = connectPeer();
    peer->send(metaData(name, quint64(content.size()), sender));
    peer->send(content);
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return !controller->transfer.transferInProgress; }, 20000));
  }

  void receiveReadNotice(const QString& user) {
    auto peer = connectPeer();
    peer->send(PeerProtocol::messageReceiptLine(QStringLiteral("bea.local"), user));
    ASSERT_TRUE(peer->waitForWritten());
    // A read notice starts no transfer whose end could be awaited, so a fixed spin gives the
    // controller time to read the line.
    test::spinFor(100);
  }

  QStringList summaries() const {
    QStringList out;
    for (const auto& call : notificationServer.calls) {
      out << call.summary;
    }
    return out;
  }

  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<QDBusConnection> client;
  std::unique_ptr<QDBusConnection> server;
  // The stubs are plain members and so outlive the server connection, which TearDown resets before
  // the fixture is destroyed.
  test::FakeNotificationServer notificationServer;
  test::FakeFileManager fileManager;
  test::FakeIdleTimeSource idle;
  std::unique_ptr<DBusUserNotifier> desktopNotifier;
  std::unique_ptr<IdleHoldingNotifier> held;
  std::unique_ptr<FreedesktopWorkspace> workspace;
};

// The file name carries the three characters that mean something in markup. The body shows them
// escaped and leaves out the .txt ending, while the click has to lead to the file under its full,
// unescaped name.
TEST_F(NotificationRoadTest, AReceivedFileIsOneEscapedNotifyWhoseClickShowsTheFile) {
  receiveFile("Tom<b>&Jerry.txt", "hello", "Bea");
  ASSERT_TRUE(test::waitUntil([&] { return notificationServer.calls.size() == 1; }));
  // waitUntil returns at the first call, so a second one for the same file would go unseen without
  // this extra time before the recount.
  test::spinFor(200);
  ASSERT_EQ(notificationServer.calls.size(), 1);
  const auto& call = notificationServer.calls.first();
  EXPECT_EQ(call.summary, QStringLiteral("Incoming File from Bea:"));
  EXPECT_EQ(call.body,
            QStringLiteral("Tom&lt;b&gt;&amp;Jerry\n(Click to reveal in the file manager)"));

  // Another program's click and another action change nothing.
  emit notificationServer.ActionInvoked(7, QStringLiteral("default"));
  // This is the right notification id with the wrong action key, after a right key with a foreign
  // id above. Both have to match before anything is revealed.
  emit notificationServer.ActionInvoked(101, QStringLiteral("other"));
  test::spinFor(200);
  EXPECT_TRUE(fileManager.shown.isEmpty());
  emit notificationServer.ActionInvoked(101, QStringLiteral("default"));
  ASSERT_TRUE(test::waitUntil([&] { return fileManager.shown.size() == 1; }));
  EXPECT_EQ(
      fileManager.shown.first(),
      QStringList{QUrl::fromLocalFile(savedPath(QStringLiteral("Tom<b>&Jerry.txt"))).toString()});
}

TEST_F(NotificationRoadTest, WhileAwayNothingIsShownUntilInputThenAllInOrder) {
  idle.setIdle(kAway);
  // Setting the idle time alone is not noticed; the notifier reads it at its next check, which
  // this advance brings about.
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);
  ASSERT_TRUE(held->currentlyIdle());

  receiveReadNotice(QStringLiteral("Ann"));
  receiveFile("one.txt", "1", "Bea");
  receiveReadNotice(QStringLiteral("Cy"));
  // A check that finds the user still idle must keep the queue. Without this step the test would
  // only show that nothing is released between checks.
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);  // still away
  test::spinFor(200);
  EXPECT_TRUE(notificationServer.calls.isEmpty());
  EXPECT_EQ(held->pendingIdleNotificationCount(), 3);

  idle.setIdle(300ms);  // the user touched the mouse
  test::spinFor(100);
  EXPECT_TRUE(notificationServer.calls.isEmpty());  // only at the next check
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);
  ASSERT_TRUE(test::waitUntil([&] { return notificationServer.calls.size() == 3; }));
  // The file sits between two read notices, so a release sorted by kind instead of by arrival
  // would fail here.
  EXPECT_EQ(summaries(), (QStringList{QStringLiteral("Your message has been read \nAnn"),
                                      QStringLiteral("Incoming File from Bea:"),
                                      QStringLiteral("Your message has been read \nCy")}));

  // Back at the desk: the next one goes out at once.
  receiveReadNotice(QStringLiteral("Di"));
  // The clock has not moved since the release, so this one did not wait for a check.
  ASSERT_TRUE(test::waitUntil([&] { return notificationServer.calls.size() == 4; }));
}

// The reveal's fallback: the item's folder is opened when no file manager
// takes the call, also when one is there but never answers, well before
// the bus's own 25 s time-out.
class WorkspaceRevealTest : public test::PrivateBusTest {};

TEST_F(WorkspaceRevealTest, TheFolderOpensWhenNoFileManagerTakesTheReveal) {
  enum class FileManager { Answers, Absent, Hangs };
  for (const FileManager kind : {FileManager::Answers, FileManager::Absent, FileManager::Hangs}) {
    // In a failure the trace shows the kind as a number: 0 answers, 1 is absent, 2 hangs.
    SCOPED_TRACE(int(kind));
    test::FakeFileManager fileManager;
    fileManager.hangs = kind == FileManager::Hangs;
    const QString service = QString::fromLatin1(test::FakeFileManager::kServiceName);
    // When absent, the service name is not on the bus at all, so the call fails with an error
    // rather than by running out of time.
    if (kind != FileManager::Absent) {
      ASSERT_TRUE(m_server->registerObject(QString::fromLatin1(test::FakeFileManager::kObjectPath),
                                           &fileManager, QDBusConnection::ExportAllSlots));
      ASSERT_TRUE(m_server->registerService(service));
    }
    QStringList opened;
    // The second argument takes the place of opening a folder and only records the path it is
    // given.
    FreedesktopWorkspace workspace(*m_client,
                                   [&opened](const QString& folder) { opened << folder; });
    workspace.revealItem(QStringLiteral("/srv/in/Tom & Jerry.txt"));
    if (kind == FileManager::Answers) {
      ASSERT_TRUE(test::waitUntil([&] { return fileManager.shown.size() == 1; }));
      test::spinFor(300);
      EXPECT_TRUE(opened.isEmpty());
    } else {
      // In the hanging case the fallback comes only after kShowItemsTimeoutMs has run out in real
      // time, so the wait has to be longer than that.
      ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); },
                                  FreedesktopWorkspace::kShowItemsTimeoutMs + 5000));
      EXPECT_EQ(opened, QStringList{QStringLiteral("/srv/in")});  // never the file itself
    }
    // The absent round needs the name gone again, and fileManager is local to this round, so it
    // must be off the bus before it is destroyed.
    m_server->unregisterService(service);
    m_server->unregisterObject(QString::fromLatin1(test::FakeFileManager::kObjectPath));
  }
}

}  // namespace
}  // namespace flicklet
