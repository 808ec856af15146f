/*
 * Tests a notifier that passes notifications on at once while the user is present and holds them
 * while the user is away, to deliver them in order after the return. The idle state is polled: it
 * changes when a check runs, either through the fake clock after startIdleCountdown or by a direct
 * checkForIdle, so setting the idle source alone has no effect yet. The first fixture looks at the
 * outcome in a recording notifier. The bus test sends it through DBusUserNotifier to a stub server
 * and brings a click back to the handler.
 */
#include <QDBusConnection>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

#include "eventloop.h"
#include "fakeclock.h"
#include "fakeidletimesource.h"
#include "fakenotificationserver.h"
#include "logcapture.h"
#include "platform/dbususernotifier.h"
#include "platform/idleholdingnotifier.h"
#include "privatebus.h"
#include "recordingusernotifier.h"

namespace flicklet {
namespace {

using namespace std::chrono_literals;

// The first idle time that is more than 30 units of 2^30 ns.
constexpr auto kAway = 33286ms;

// Keeps the recorded order, so one list comparison checks both which notifications arrived and in
// what sequence.
QStringList titles(const test::RecordingUserNotifier& notifier) {
  QStringList out;
  for (const auto& posted : notifier.posted()) {
    out << posted.title;
  }
  return out;
}

class IdleHoldingNotifierTest : public ::testing::Test {
 protected:
  test::RecordingUserNotifier desktop;
  test::FakeIdleTimeSource idle;
  test::FakeClock clock;
  // Declared last because it works on the three members above by reference: they must be built
  // before it and destroyed after it.
  IdleHoldingNotifier notifier{desktop, idle, clock};
};

TEST_F(IdleHoldingNotifierTest, HeldWhileAwayAndSentInOrderAtTheFirstCheckAfterReturn) {
  // Must exist before the first post, because the lines logged along the way are compared at the
  // end of the test.
  const test::LogCapture log;
  // Arms the periodic check; from here on, advancing the clock by one kIdleCheckInterval makes a
  // check happen.
  notifier.startIdleCountdown();
  notifier.postUserNotification(QStringLiteral("now"), QString(), QString(), {});
  EXPECT_EQ(titles(desktop), QStringList{QStringLiteral("now")});

  idle.setIdle(kAway);
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);
  EXPECT_TRUE(notifier.currentlyIdle());
  const QVariantMap reveal{{QStringLiteral("reveal"), true}};
  notifier.postUserNotification(QStringLiteral("File received"), QStringLiteral("from Ann"),
                                QStringLiteral("(Click to reveal)"), reveal);
  notifier.postUserNotification(QStringLiteral("Message"), QString(), QStringLiteral("hi"), {});
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);  // still away
  EXPECT_EQ(desktop.count(), 1);

  // Back between two checks: a notification posted now is still held.
  idle.setIdle(200ms);
  notifier.postUserNotification(QStringLiteral("Later"), QString(), QString(), {});
  EXPECT_EQ(desktop.count(), 1);
  // This check reads 200 ms, which is well under the limit, so the three held notifications follow
  // the one sent at the start.
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);
  EXPECT_FALSE(notifier.currentlyIdle());
  EXPECT_EQ(titles(desktop), (QStringList{QStringLiteral("now"), QStringLiteral("File received"),
                                          QStringLiteral("Message"), QStringLiteral("Later")}));
  EXPECT_EQ(desktop.posted()[1].subtitle, QStringLiteral("from Ann"));
  EXPECT_EQ(desktop.posted()[1].body, QStringLiteral("(Click to reveal)"));
  EXPECT_EQ(desktop.posted()[1].userInfo, reveal);
  EXPECT_EQ(notifier.pendingIdleNotificationCount(), 0);
  const QStringList lines = log.messages();
  EXPECT_TRUE(lines.contains(
      QStringLiteral("postUserNotification: title=File received subtitle=from Ann idle=1")))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(
      lines.contains(QStringLiteral("postUserNotification: title=now subtitle=(null) idle=0")));
}

TEST_F(IdleHoldingNotifierTest, AwayMeansMoreThanThirtyUnitsAndUnknownIsPresent) {
  // Units count whole: 31 * 2^30 ns is about 33285.997 ms, so 33286 ms gives 31 units and means
  // away, while 33285 ms still gives 30, which does not exceed the limit.
  const struct {
    IdleTimeSource::IdleTime idle;
    bool away;
  } cases[] = {
      {kAway - 1ms, false},  // exactly 30 units
      {kAway, true},        {std::nullopt, false}, {0ms, false}, {24h, true},
  };
  // One notifier goes through the cases in sequence, so the unknown idle time comes right after an
  // away state and has to clear it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle ? c.idle->count() : -1);
    idle.setIdleTime(c.idle);
    notifier.checkForIdle();
    EXPECT_EQ(notifier.currentlyIdle(), c.away);
  }
}

TEST_F(IdleHoldingNotifierTest, KeepsTheNewestFiftyWhileAway) {
  idle.setIdle(kAway);
  notifier.checkForIdle();
  // Ten more than the limit of fifty: titles 0 to 9 are dropped from the old end and 10 to 59
  // remain for delivery.
  for (int i = 0; i < 60; ++i) {
    notifier.postUserNotification(QString::number(i), QString(), QString(), {});
  }
  EXPECT_EQ(notifier.pendingIdleNotificationCount(),
            IdleHoldingNotifier::kMaxPendingIdleNotifications);
  idle.setIdle(0ms);
  notifier.checkForIdle();
  QStringList expected;
  for (int i = 10; i < 60; ++i) {
    expected << QString::number(i);
  }
  EXPECT_EQ(titles(desktop), expected);
}

// The whole road on a bus: the notification server is a stub, the idle
// source and the clock are the test's.
class IdleHoldingNotifierBusTest : public test::PrivateBusTest {};

TEST_F(IdleHoldingNotifierBusTest, HeldNotificationsReachTheServerEscapedAndTheirClicksReveal) {
  test::FakeNotificationServer server;
  // The object is exported before the name is claimed, so whoever sees the service appear can
  // already call it.
  ASSERT_TRUE(m_server->registerObject(
      QString::fromLatin1(DBusUserNotifier::kObjectPath), &server,
      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(m_server->registerService(QString::fromLatin1(DBusUserNotifier::kServiceName)));
  DBusUserNotifier desktop(*m_client);
  test::FakeIdleTimeSource idle;
  test::FakeClock clock;
  IdleHoldingNotifier notifier(desktop, idle, clock);
  EXPECT_TRUE(notifier.isAvailable());
  QList<QVariantMap> clicks;
  notifier.setClickHandler([&clicks](const QVariantMap& info) { clicks.append(info); });
  notifier.startIdleCountdown();
  test::spinFor(50);  // the server's capabilities: body markup

  const QVariantMap reveal{{QStringLiteral("reveal"), true}};
  // The user is present, so this goes out at once. The file name looks like markup, and without
  // escaping a server that renders body markup would show a link in place of the name.
  notifier.postUserNotification(QStringLiteral("File received"), QString(),
                                QStringLiteral("<a href=\"x\">a&b</a>.txt"), reveal);
  ASSERT_TRUE(test::waitUntil([&server] { return server.calls.size() == 1; }));
  EXPECT_EQ(server.calls[0].body, QStringLiteral("&lt;a href=\"x\"&gt;a&amp;b&lt;/a&gt;.txt"));

  idle.setIdle(kAway);
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);
  notifier.postUserNotification(QStringLiteral("Message from Ann"), QString(),
                                QStringLiteral("first"), {});
  notifier.postUserNotification(QStringLiteral("Message from Ann"), QString(),
                                QStringLiteral("second"), {});
  notifier.postUserNotification(QStringLiteral("File received"), QString(), QStringLiteral("b.txt"),
                                reveal);
  // An absent call cannot be waited for, so the loop runs for a while to let a wrongly sent one
  // arrive.
  test::spinFor(100);
  EXPECT_EQ(server.calls.size(), 1);

  idle.setIdle(0ms);
  clock.advance(IdleHoldingNotifier::kIdleCheckInterval);
  // One notification sent directly plus the three that were held.
  ASSERT_TRUE(test::waitUntil([&server] { return server.calls.size() == 4; }));
  EXPECT_EQ(server.calls[1].body, QStringLiteral("first"));
  EXPECT_EQ(server.calls[2].body, QStringLiteral("second"));
  EXPECT_EQ(server.calls[3].body, QStringLiteral("b.txt"));

  // The held file notification (id 104) still carries its user info.
  test::spinFor(50);  // the ids come back
  // A click names its notification only by the server's id, so the notifier must have received the
  // reply with that id before it can find the user info. The key "default" is the action for a
  // click on the notification itself.
  emit server.ActionInvoked(104, QStringLiteral("default"));
  ASSERT_TRUE(test::waitUntil([&clicks] { return clicks.size() == 1; }));
  EXPECT_EQ(clicks[0], reveal);
}

}  // namespace
}  // namespace flicklet
