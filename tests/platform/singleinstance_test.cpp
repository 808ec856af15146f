/*
 * Runs SingleInstance objects, and the gdbus command-line tool, over a private message bus to
 * check who becomes primary, how a later instance passes its paths on and what the exported
 * chosenPath property does. Each test opens its own named connections on the fixture's bus, makes
 * a primary where it needs one and collects emitted signals in a local list. The primary answers
 * from this thread's event loop, so waitUntil has to keep that loop turning while the caller waits
 * in another thread or process.
 */
#include "platform/singleinstance.h"

#include <gtest/gtest.h>

#include <QDBusInterface>
#include <QDir>

#include <thread>

#include "eventloop.h"
#include "privatebus.h"

namespace flicklet {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.address().isEmpty()) {
      GTEST_SKIP() << "dbus-daemon could not start";
    }
  }
  test::PrivateBus bus;
};

TEST_F(SingleInstanceTest, SecondInstanceHandsItsPathsToTheFirst) {
  SingleInstance first(bus.connect(QStringLiteral("first")));
  ASSERT_TRUE(first.becomePrimary());
  QList<QStringList> sends;
  QObject::connect(&first, &SingleInstance::sendFilesRequested, &first,
                   [&](const QStringList& paths) { sends.append(paths); });

  bool secondPrimary = true;
  bool handedOff = false;
  // Connecting here keeps the fixture's bus object on one thread; the second thread only uses the
  // finished connection.
  const QDBusConnection secondBus = bus.connect(QStringLiteral("second"));
  // The hand-over blocks, as a second instance does before it quits; the
  // running one answers from this thread's event loop.
  std::thread second([&] {
    SingleInstance other(secondBus);
    secondPrimary = other.becomePrimary();
    handedOff = other.handOffSend({QStringLiteral("a"), QStringLiteral("/tmp/b")});
  });
  EXPECT_TRUE(test::waitUntil([&] { return sends.size() == 1; }));
  // The flags are plain bools written by the thread, and handOffSend may return after the signal
  // has arrived, so they are read only once the thread has ended.
  second.join();
  EXPECT_FALSE(secondPrimary);
  EXPECT_TRUE(handedOff);
  ASSERT_EQ(sends.size(), 1);
  EXPECT_EQ(sends.at(0), (QStringList{QDir::current().absoluteFilePath(QStringLiteral("a")),
                                      QStringLiteral("/tmp/b")}));
}

TEST_F(SingleInstanceTest, ChosenPathReadsMyPathAndWritesReachTheProgram) {
  SingleInstance first(bus.connect(QStringLiteral("first")));
  ASSERT_TRUE(first.becomePrimary());
  QStringList set;
  QObject::connect(&first, &SingleInstance::chosenPathSet, &first,
                   [&](const QString& text) { set.append(text); });
  QProcess gdbus;
  gdbus.start(QStringLiteral("gdbus"),
              {QStringLiteral("call"), QStringLiteral("--address"), bus.address(),
               QStringLiteral("--dest"), QString::fromLatin1(SingleInstance::kServiceName),
               QStringLiteral("--object-path"), QString::fromLatin1(SingleInstance::kObjectPath),
               QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
               QString::fromLatin1(SingleInstance::kInterfaceName), QStringLiteral("chosenPath"),
               QStringLiteral("<'p1\np2\n'>")});
  if (!gdbus.waitForStarted(5000)) {
    GTEST_SKIP() << "gdbus is not installed";
  }
  EXPECT_TRUE(test::waitUntil([&] { return set.size() == 1; }));
  // The signal can arrive before gdbus has its reply and exits. The same QProcess is started again
  // below, which needs the first run to be over.
  EXPECT_TRUE(test::waitUntil([&] { return gdbus.state() == QProcess::NotRunning; }));
  ASSERT_EQ(set.size(), 1);
  EXPECT_EQ(set.at(0), QStringLiteral("p1\np2\n"));

  gdbus.start(QStringLiteral("gdbus"),
              {QStringLiteral("call"), QStringLiteral("--address"), bus.address(),
               QStringLiteral("--dest"), QString::fromLatin1(SingleInstance::kServiceName),
               QStringLiteral("--object-path"), QString::fromLatin1(SingleInstance::kObjectPath),
               QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
               QString::fromLatin1(SingleInstance::kInterfaceName), QStringLiteral("chosenPath")});
  EXPECT_TRUE(test::waitUntil([&] { return gdbus.state() == QProcess::NotRunning; }));
  // The value read is still 'myPath' after "p1\np2\n" was set: a write is passed on through the
  // signal and does not change what a read returns.
  EXPECT_TRUE(gdbus.readAllStandardOutput().contains("'myPath'"));
}

TEST_F(SingleInstanceTest, HandOffWithoutARunningInstanceFails) {
  SingleInstance lone(bus.connect(QStringLiteral("lone")));
  // The bus is new for each test, so no primary from an earlier one is left to take the path.
  EXPECT_FALSE(lone.handOffOpen({QStringLiteral("x")}));
}

}  // namespace
}  // namespace flicklet
