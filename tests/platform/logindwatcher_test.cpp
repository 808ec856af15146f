/*
 * Tests that the watcher turns the login manager's D-Bus signals into its own Qt signals. A fake
 * manager on a private bus answers the session lookup, and the test then sends raw signals from
 * the same connection. Order matters: the fake is registered before start(), and the test waits
 * for sessionPath() to be filled because the session's property change is sent from that path.
 */
#include "platform/logindwatcher.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>

#include "eventloop.h"
#include "privatebus.h"

namespace flicklet {
namespace {

// A stand-in logind manager on the test's own bus.
class FakeLogindManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public slots:
  // Gives the same session for any pid, so the path the watcher reports can only come from this
  // reply.
  QDBusObjectPath GetSessionByPID(uint /*pid*/) {
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_31"));
  }
};

// Only sends: the receiving side handles the signal when the event loop runs, so callers wait for
// the effect.
void emitSignal(QDBusConnection& bus, const QString& path, const QString& interface,
                const QString& name, const QVariantList& args) {
  QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
  message.setArguments(args);
  bus.send(message);
}

TEST(LogindWatcherTest, ResumeAndSessionActivityAreReported) {
  test::PrivateBus bus;
  if (bus.address().isEmpty()) {
    GTEST_SKIP() << "dbus-daemon could not start";
  }
  QDBusConnection logind = bus.connect(QStringLiteral("logind"));
  FakeLogindManager manager;
  ASSERT_TRUE(logind.registerObject(QString::fromLatin1(LogindWatcher::kManagerPath), &manager,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(logind.registerService(QString::fromLatin1(LogindWatcher::kService)));

  LogindWatcher watcher(bus.connect(QStringLiteral("watcher")));
  int woke = 0;
  int slept = 0;
  QList<bool> active;
  QObject::connect(&watcher, &LogindWatcher::didWake, &watcher, [&] { ++woke; });
  QObject::connect(&watcher, &LogindWatcher::willSleep, &watcher, [&] { ++slept; });
  QObject::connect(&watcher, &LogindWatcher::sessionActiveChanged, &watcher,
                   [&](bool on) { active.append(on); });
  watcher.start();
  ASSERT_TRUE(test::waitUntil([&] { return !watcher.sessionPath().isEmpty(); }));

  const QString managerPath = QString::fromLatin1(LogindWatcher::kManagerPath);
  const QString managerInterface = QString::fromLatin1(LogindWatcher::kManagerInterface);
  // The argument is true before sleep and false after resume, so this pair must give one willSleep
  // and one didWake.
  emitSignal(logind, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), {true});
  emitSignal(logind, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), {false});
  EXPECT_TRUE(test::waitUntil([&] { return woke == 1; }));
  // Needs no wait of its own: signals from one sender arrive in order, so the sleep signal was
  // handled before the wake one.
  EXPECT_EQ(slept, 1);

  const QVariantMap inactive{{QStringLiteral("Active"), false}};
  // The arguments are the interface whose properties changed, the new values, and the names of
  // properties invalidated without a value, here none.
  emitSignal(logind, watcher.sessionPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("PropertiesChanged"),
             {QString::fromLatin1(LogindWatcher::kSessionInterface), inactive, QStringList()});
  EXPECT_TRUE(test::waitUntil([&] { return active.size() == 1; }));
  EXPECT_FALSE(active.at(0));
}

}  // namespace
}  // namespace flicklet

#include "logindwatcher_test.moc"
