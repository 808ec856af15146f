#include <QGuiApplication>
#include <QRect>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "../privatexserver.h"
#include "eventloop.h"
#include "platform/widgets/outsideclickwatcher.h"

namespace flicklet::test {
namespace {

// Real button presses on an X server of the test's own, made with xdotool
// (XTEST), as another program's window or the bare desktop would get them.
class OutsideClickWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      GTEST_SKIP() << "xdotool is not installed";
    }
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QObject::connect(&watcher, &OutsideClickWatcher::outsideClicked, &watcher,
                     [this](const QPoint& p) { clicks.append(p); });
  }

  void xdotool(const QStringList& args) { ASSERT_EQ(server.xdotool(args), QString()); }
  void clickAt(int x, int y, int button) {
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
             QStringLiteral("click"), QString::number(button)});
  }

  PrivateXServer server;
  OutsideClickWatcher watcher{nullptr, server.display()};
  QList<QPoint> clicks;
};

TEST_F(OutsideClickWatcherTest, ReportsLeftAndRightPressesOutsideOurWindows) {
  const QRect own(0, 0, 40, 40);
  watcher.setOwnWindowTest([own](const QPoint& p) { return own.contains(p); });
  watcher.start();
  ASSERT_EQ(watcher.mode(), OutsideClickWatcher::Mode::RawButtons);

  clickAt(100, 120, 1);
  ASSERT_TRUE(waitUntil([this] { return !clicks.isEmpty(); }, 5000));
  EXPECT_EQ(clicks, QList<QPoint>{QPoint(100, 120)});

  // On our own window, a wheel step and the middle button: none dismisses.
  clickAt(10, 10, 1);
  clickAt(200, 50, 4);
  clickAt(200, 50, 2);
  clickAt(150, 60, 3);
  ASSERT_TRUE(waitUntil([this] { return clicks.size() >= 2; }, 5000));
  spinFor(200);
  EXPECT_EQ(clicks, (QList<QPoint>{QPoint(100, 120), QPoint(150, 60)}));

  watcher.stop();
  EXPECT_EQ(watcher.mode(), OutsideClickWatcher::Mode::Stopped);
  clickAt(100, 120, 1);
  spinFor(300);
  EXPECT_EQ(clicks.size(), 2);
}

TEST_F(OutsideClickWatcherTest, ReportsNothingOnceDestroyedOrWhenTheServerGoes) {
  {
    OutsideClickWatcher early{nullptr, server.display()};
    early.start();
    ASSERT_EQ(early.mode(), OutsideClickWatcher::Mode::RawButtons);
  }
  watcher.start();
  server.stop();
  spinFor(300);  // the connection's end is read and the watcher goes quiet
  EXPECT_TRUE(clicks.isEmpty());
}

// Without an X server of ours to watch (offscreen here), losing the active
// state stands in for a click elsewhere.
TEST(OutsideClickWatcherFallbackTest, ApplicationGoingInactiveCounts) {
  OutsideClickWatcher watcher;
  QList<QPoint> clicks;
  QObject::connect(&watcher, &OutsideClickWatcher::outsideClicked, &watcher,
                   [&clicks](const QPoint& p) { clicks.append(p); });
  watcher.start();
  ASSERT_EQ(watcher.mode(), OutsideClickWatcher::Mode::ApplicationInactive);
  auto announce = [](Qt::ApplicationState state) {
    QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, state));
  };
  announce(Qt::ApplicationActive);
  announce(Qt::ApplicationInactive);
  EXPECT_EQ(clicks, QList<QPoint>{QPoint(-1, -1)});
  watcher.stop();
  announce(Qt::ApplicationInactive);
  EXPECT_EQ(clicks.size(), 1);
}

}  // namespace
}  // namespace flicklet::test
