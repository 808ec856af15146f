/*
 * Tests DBusUserNotifier against a fake notification server on a private bus: posts travel to the
 * fake, which records them, and its signals travel back as clicks. The fixture supplies a server
 * and a client connection, and each test decides when the fake appears on the bus. Since calls,
 * replies and signals arrive through the event loop, the tests wait for a condition or spin
 * briefly between steps. The text helpers are static and tested without a bus.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "fakenotificationserver.h"
#include "platform/dbususernotifier.h"
#include "privatebus.h"

namespace flicklet {
namespace {

// A private bus of our own, so no test touches the user's session bus and a
// real notification server is never activated.
class DBusUserNotifierTest : public test::PrivateBusTest {
 protected:
  // The object is registered before the name is claimed, so a client that reacts to the new owner
  // finds it ready to answer. If the first step fails, the name is not claimed.
  bool startServer() {
    return m_server->registerObject(
               QString::fromLatin1(DBusUserNotifier::kObjectPath), &m_fake,
               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           m_server->registerService(QString::fromLatin1(DBusUserNotifier::kServiceName));
  }

  test::FakeNotificationServer m_fake;
};

// "<" becomes "&lt;" and not "&amp;lt;", so the ampersands that escaping adds must not be escaped
// again. The line break in a body appears only between two non-empty parts.
TEST(DBusUserNotifierText, EscapesMarkupAndPutsTheSubtitleFirst) {
  EXPECT_EQ(DBusUserNotifier::escapeMarkup(QStringLiteral("<b>Tom & Jerry</b>")),
            QStringLiteral("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"));
  EXPECT_EQ(DBusUserNotifier::composeBody(QStringLiteral("from Ann"), QStringLiteral("a.txt")),
            QStringLiteral("from Ann\na.txt"));
  EXPECT_EQ(DBusUserNotifier::composeBody(QString(), QStringLiteral("a.txt")),
            QStringLiteral("a.txt"));
  EXPECT_EQ(DBusUserNotifier::composeBody(QStringLiteral("from Ann"), QString()),
            QStringLiteral("from Ann"));
}

TEST_F(DBusUserNotifierTest, PostsEscapedTextAndHandsClicksTheUserInfo) {
  ASSERT_TRUE(startServer());
  DBusUserNotifier notifier(*m_client);
  // The server was there first, so availability must be known from construction on, without a turn
  // of the event loop.
  EXPECT_TRUE(notifier.isAvailable());
  QList<QVariantMap> clicks;
  notifier.setClickHandler([&clicks](const QVariantMap& info) { clicks.append(info); });

  const QVariantMap reveal{{QStringLiteral("reveal"), true}};
  notifier.postUserNotification(QStringLiteral("File received"), QStringLiteral("<i>Ann</i>"),
                                QStringLiteral("(Click to reveal in the file manager) & more"),
                                reveal);
  notifier.postUserNotification(QStringLiteral("Message"), QString(), QStringLiteral("hi"), {});
  // Both calls must be recorded before the reference below is taken, because a further append
  // could move the list's elements.
  ASSERT_TRUE(test::waitUntil([this] { return m_fake.calls.size() == 2; }));
  const auto& first = m_fake.calls[0];
  EXPECT_EQ(first.appName, QStringLiteral("Flicklet"));
  EXPECT_EQ(first.summary, QStringLiteral("File received"));
  EXPECT_EQ(
      first.body,
      QStringLiteral("&lt;i&gt;Ann&lt;/i&gt;\n(Click to reveal in the file manager) &amp; more"));
  // "default" is the action key that servers send when the notification itself is clicked; without
  // it no click would be reported.
  EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));
  EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
            QStringLiteral("flicklet"));

  // Let the Notify replies (the ids) arrive, then click: ours by id, others ignored.
  test::spinFor(50);
  emit m_fake.ActionInvoked(999, QStringLiteral("default"));  // not ours
  emit m_fake.ActionInvoked(101, QStringLiteral("default"));
  // Signals from one sender arrive in order, so 999 has been handled by the time 101 produces its
  // click. A count of one shows that it was ignored.
  ASSERT_TRUE(test::waitUntil([&clicks] { return clicks.size() == 1; }));
  EXPECT_EQ(clicks[0], reveal);
  emit m_fake.NotificationClosed(102, 2);
  emit m_fake.ActionInvoked(102, QStringLiteral("default"));  // closed: forgotten
  // A click does not forget the notification, so 101 works a second time. It also acts as a
  // marker: once it has arrived, the signals for 102 sent before it have been handled, and the
  // count of two excludes them.
  emit m_fake.ActionInvoked(101, QStringLiteral("default"));
  ASSERT_TRUE(test::waitUntil([&clicks] { return clicks.size() == 2; }));
  test::spinFor(50);
  EXPECT_EQ(clicks.size(), 2);
}

TEST_F(DBusUserNotifierTest, AvailabilityFollowsTheOwnerAndMarkupTheCapabilities) {
  DBusUserNotifier notifier(*m_client);
  EXPECT_FALSE(notifier.isAvailable());

  // Set before the server starts, because the notifier asks for the capabilities once an owner
  // appears. "body-markup" is absent, so escaped text would be shown literally as "a &lt; b &amp;
  // c".
  m_fake.capabilities = {QStringLiteral("body")};  // plain-text server
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(test::waitUntil([&notifier] { return notifier.isAvailable(); }));
  test::spinFor(50);  // capabilities answer
  notifier.postUserNotification(QStringLiteral("T"), QString(), QStringLiteral("a < b & c"), {});
  ASSERT_TRUE(test::waitUntil([this] { return m_fake.calls.size() == 1; }));
  EXPECT_EQ(m_fake.calls[0].body, QStringLiteral("a < b & c"));

  ASSERT_TRUE(m_server->unregisterService(QString::fromLatin1(DBusUserNotifier::kServiceName)));
  // The loss of the owner reaches the client as a signal, so the change is awaited and not
  // expected at once.
  ASSERT_TRUE(test::waitUntil([&notifier] { return !notifier.isAvailable(); }));
}

// Many notification servers are started by the bus on the first Notify:
// no owner yet, yet notifications are not turned off.
TEST(DBusUserNotifierActivation, AServerTheBusStartsOnDemandCountsAsThere) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    GTEST_SKIP() << "dbus-daemon is not installed";
  }
  QTemporaryDir services;
  QFile file(services.filePath(QStringLiteral("org.freedesktop.Notifications.service")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // /bin/false exits without claiming the name, so no owner can ever appear. Availability has to
  // come from the bus knowing how to start the service.
  file.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
  // Closing flushes the text to disk, which must happen before the bus below reads the folder.
  file.close();
  test::PrivateBus bus(services.path());
  ASSERT_FALSE(bus.address().isEmpty());
  DBusUserNotifier notifier(bus.connect(QStringLiteral("activation-client")));
  EXPECT_TRUE(notifier.isAvailable());
}

}  // namespace
}  // namespace flicklet
