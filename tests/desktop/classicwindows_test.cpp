/*
 * Checks where the classic windows appear and when they fade. The first tests call placement and
 * text functions with plain numbers, in bottom-left coordinates unless converted. The fixture then
 * joins real windows to fake actions and a fake clock: settings and the state held in the actions
 * decide what a call does, and advancing the clock runs the fades and expiries. The data window
 * and the notice count their wait from the last call, so the order and spacing of the clock steps
 * matter.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "desktop/classicrowactions.h"
#include "desktop/classicwindows.h"
#include "desktop/datawindow.h"
#include "desktop/destinationswindow.h"
#include "desktop/destinationtable.h"
#include "desktop/dragview.h"
#include "desktop/popupwindows.h"
#include "desktop/tooltipwindow.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "platform/widgets/screencoordinates.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

TEST(ClassicPlacementTest, ListRectangleByPinPreference) {
  const QRectF zone(100, 200, 100, 100);
  const int n = 3;
  const double longest = 70;  // W = 100, H = 54
  struct Case {
    std::optional<qint64> pin;
    double dx, dy;
  };
  // The offsets dx and dy count from the zone's lower left corner at (100, 200). Pins 0 to 2 put
  // the list on the right from x 160, pins 3 to 5 on the left ending at 140, so it overlaps the
  // zone by 40 either way. No pin places it like pin 1, at (160, 244), and 9 falls back to the
  // place of pin 0.
  const Case cases[] = {
      {std::nullopt, 60, 80 - 36}, {0, 60, 40},       {1, 60, 80 - 36},  {2, 60, 80 - 54},
      {3, 40 - 100, 40},           {4, -60, 80 - 36}, {5, -60, 80 - 54}, {9, 60, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin.value_or(-1));
    const QRectF r = ClassicWindows::destinationsRect(zone, n, longest, c.pin);
    EXPECT_DOUBLE_EQ(r.x(), 100 + c.dx);
    EXPECT_DOUBLE_EQ(r.y(), 200 + c.dy);
    EXPECT_DOUBLE_EQ(r.width(), 100);
    EXPECT_DOUBLE_EQ(r.height(), 54);
  }
  // Pin 3 keeps whole points.
  EXPECT_DOUBLE_EQ(ClassicWindows::destinationsRect(zone, 1, 70.6, qint64(3)).x(), 100 - 60);

  // Pins 0 and 3 raise the data window to 20 above the zone's lower edge; the other two cases put
  // it 69 below that edge, at 200 - 69 = 131.
  EXPECT_EQ(ClassicWindows::dataWindowRect(zone, qint64(0)), QRectF(130, 220, 500, 100));
  EXPECT_EQ(ClassicWindows::dataWindowRect(zone, qint64(3)), QRectF(130, 220, 500, 100));
  EXPECT_EQ(ClassicWindows::dataWindowRect(zone, std::nullopt), QRectF(130, 131, 500, 100));
  EXPECT_EQ(ClassicWindows::dataWindowRect(zone, qint64(5)), QRectF(130, 131, 500, 100));
}

TEST(ClassicPlacementTest, CoordinatesFlipAboutThePrimaryScreen) {
  // The flip takes in the rectangle's own height: 600 - 444 - 100 = 56, and the same sum turns 56
  // back into 444. A point has no height, so 0 becomes 600.
  EXPECT_EQ(ScreenCoordinates::toQt(QRectF(17, 444, 100, 100), 600), QRectF(17, 56, 100, 100));
  EXPECT_EQ(ScreenCoordinates::fromQt(QRectF(17, 56, 100, 100), 600), QRectF(17, 444, 100, 100));
  EXPECT_EQ(ScreenCoordinates::pointToQt(QPointF(5, 0), 600), QPointF(5, 600));
}

TEST(ClassicTooltipTest, OriginsAndCuts) {
  const QPointF m(500, 400);
  const QSizeF s(120, 30);
  // A plain text stands at (520, 370). The two phrases tried next shift it by (-90, -20) and by
  // (-18, -5), and the last text, which combines them, gets the sum: 520 - 108 = 412 and 370 - 25
  // = 345.
  EXPECT_EQ(ClassicWindows::tooltipMessageOrigin(QStringLiteral("hello"), m, s), QPointF(520, 370));
  EXPECT_EQ(
      ClassicWindows::tooltipMessageOrigin(QStringLiteral("please select a destination"), m, s),
      QPointF(430, 350));
  EXPECT_EQ(ClassicWindows::tooltipMessageOrigin(QStringLiteral("the destination above"), m, s),
            QPointF(502, 365));
  EXPECT_EQ(ClassicWindows::tooltipMessageOrigin(
                QStringLiteral("select a destination, the destination above"), m, s),
            QPointF(412, 345));

  // The limit is 1000 characters before the dots: 1200 is cut to 1003 in all, while exactly 1000
  // stays as it is.
  const QString long1200(1200, QLatin1Char('x'));
  EXPECT_EQ(ClassicWindows::cutToolTipText(long1200), QString(1000, QLatin1Char('x')) + "...");
  EXPECT_EQ(ClassicWindows::cutToolTipText(QString(1000, QLatin1Char('y'))),
            QString(1000, QLatin1Char('y')));
  // A surrogate pair across the cut stays whole (or goes whole).
  QString emoji = QString(999, QLatin1Char('z')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
  // Counted from 0, the emoji takes units 999 and 1000, so a cut after 1000 units would keep half
  // of it. That half is dropped too and 999 letters remain.
  const QString cut = ClassicWindows::cutToolTipText(emoji);
  EXPECT_EQ(cut, QString(999, QLatin1Char('z')) + "...");
}

TEST(ClassicPlacementTest, KeptInsideMovesTheLeastAndKeepsTheUpperLeftOfLargeRects) {
  const QRectF area(0, 40, 800, 560);  // bottom-left origin: a panel along the bottom
  struct Case {
    QRectF rect;
    QPointF kept;
  };
  // The area's upper edge is at 40 + 560 = 600. The second case reaches to 880 by 630 and moves 80
  // left and 30 down; the fourth is 700 high, so holding its upper edge at 600 puts its y at -100.
  const Case cases[] = {
      {{300, 300, 100, 50}, {300, 300}},  // inside: unchanged
      {{780, 580, 100, 50}, {700, 550}},  // over the upper right corner
      {{-30, 10, 100, 50}, {0, 40}},      // under the panel, off the left edge
      {{10, 100, 900, 700}, {0, -100}},   // larger: left and upper edges in view
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect.x());
    const QRectF kept = ScreenCoordinates::keptInside(c.rect, area);
    EXPECT_EQ(kept.topLeft(), c.kept);
    EXPECT_EQ(kept.size(), c.rect.size());
  }
}

class ClassicWindowsTest : public ::testing::Test {
 protected:
  FakeDesktopActions actions;
  FakeClassicHost host;
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  PanelWindow dropZone{PanelRole::DropZone};
  DragView dragView{actions, clock, alerts};
  ClassicRowActions rowActions{actions, *settings, alerts, host};
  DestinationsWindow list{rowActions, *settings};
  DataWindow data;
  ClassicWindows windows{actions, *settings, clock, dropZone, list, data, dragView};

  // The same zone as in the placement tests, so their numbers hold here too.
  void SetUp() override {
    dropZone.resize(100, 100);
    dropZone.setOriginBottomLeft(QPointF(100, 200));
  }
};

TEST_F(ClassicWindowsTest, ThreeDestinationsPinOneSizeAndPlaceTheList) {
  settings->set(settingkeys::pinDestinationsWindow, 1);
  list.table().setEntries({QStringLiteral("a.local,A,0"), QStringLiteral("b.local,B,0"),
                           QStringLiteral("c.local,C,0")});
  windows.resizeDestinationsWindowDelayed();
  const QRectF frame = list.frameBottomLeft();
  const double longest = list.table().sizeOfLongestUsername().width();
  EXPECT_DOUBLE_EQ(frame.height(), 54);
  EXPECT_NEAR(frame.width(), longest + 30, 1.0);
  EXPECT_DOUBLE_EQ(frame.x(), 160);
  EXPECT_DOUBLE_EQ(frame.y(), 244);
}

TEST_F(ClassicWindowsTest, TheClassicListStandsInForAMissingOverlayAndToggles) {
  const QStringList two{QStringLiteral("a.local,A,0"), QStringLiteral("b.local,B,0")};
  actions.peersState.discoveredServices = two;
  actions.uiState.inProgress = false;
  actions.hasOverlay = false;
  // Without an overlay the list itself is shown. It is filled from the discovered services, since
  // this test never calls setEntries, and it reaches full alpha without a clock step.
  windows.startFadeInAnimationTimer();
  EXPECT_EQ(actions.count("showDesktopDestinationsOverlay"), 0);
  EXPECT_TRUE(list.isVisible());
  EXPECT_FALSE(list.contentHidden());
  EXPECT_DOUBLE_EQ(list.alpha(), 1.0);
  EXPECT_EQ(list.table().entries(), two);
  EXPECT_EQ(
      list.frameBottomLeft(),
      ClassicWindows::destinationsRect(dropZone.frameBottomLeft(), 2,
                                       list.table().sizeOfLongestUsername().width(), std::nullopt));
  // A right or double click on the drop zone toggles it.
  windows.showAvailableDestinationsAction(false);
  EXPECT_DOUBLE_EQ(list.alpha(), 0.0);
  EXPECT_TRUE(list.contentHidden());
  windows.showAvailableDestinationsAction(false);
  EXPECT_DOUBLE_EQ(list.alpha(), 1.0);
  EXPECT_EQ(actions.count("dismissDesktopOverlay"), 0);

  // With the overlay in the program, it takes the list's place.
  actions.hasOverlay = true;
  windows.startFadeInAnimationTimer();
  EXPECT_EQ(actions.count("showDesktopDestinationsOverlay"), 1);
  EXPECT_FALSE(list.isVisible());
  windows.showAvailableDestinationsAction(false);
  EXPECT_EQ(actions.count("dismissDesktopOverlay"), 1);
}

TEST_F(ClassicWindowsTest, FadeOutOnlyFromFullAlphaAndAlwaysDeselects) {
  settings->setInteger(QStringLiteral("last_selected"), 2);
  actions.uiState.inProgress = true;
  // Half alpha is not full, so no fade starts and the progress flag stays set, but the selection
  // is still cleared to -1.
  list.setAlpha(0.5);
  windows.fadeOut();
  EXPECT_FALSE(windows.listFadeRunning());
  EXPECT_TRUE(actions.uiState.inProgress);
  EXPECT_EQ(settings->integerForKey(QStringLiteral("last_selected")), -1);

  list.setAlpha(1.0);
  windows.fadeOut();
  EXPECT_FALSE(actions.uiState.inProgress);
  EXPECT_TRUE(windows.listFadeRunning());
  // Twenty 0.05 steps of 10 ms, and one more tick to stop.
  clock.advance(300);
  EXPECT_FALSE(windows.listFadeRunning());
  EXPECT_DOUBLE_EQ(list.alpha(), 0.0);
  EXPECT_TRUE(list.contentHidden());
}

TEST_F(ClassicWindowsTest, KeepVisibleStopsTheSlowFadesAndFadeOutNowUnlessRefreshing) {
  actions.uiState.inProgress = false;
  actions.uiState.animationFrame = 1.0F;
  actions.uiState.keepDestinationWindowVisible = true;
  list.setAlpha(1.0);
  windows.fadeOutSlowly();
  windows.fadeOutFast();
  windows.fadeOutNow();
  EXPECT_FALSE(windows.listFadeRunning());
  EXPECT_DOUBLE_EQ(list.alpha(), 1.0);
  actions.uiState.keepDestinationWindowVisible = false;
  windows.fadeOutReallySlowly();
  // This call first waits out the fixed delay; the fade begins when that is over, and 2200 ms are
  // enough for it to finish.
  clock.advance(ClassicWindows::kDelayedFadeout.count());
  EXPECT_TRUE(windows.listFadeRunning());
  clock.advance(2200);
  EXPECT_DOUBLE_EQ(list.alpha(), 0.0);
}

TEST_F(ClassicWindowsTest, DataWindowFadesOutTenSecondsAfterTheLastEvent) {
  windows.showDataWindow();
  EXPECT_DOUBLE_EQ(data.alpha(), 1.0);
  EXPECT_TRUE(data.cancelImageVisible());
  data.setPercentDone(QStringLiteral("55%"));
  windows.resetDataWindowFadeout();
  clock.advance(9000);
  // Restarts the ten seconds at 9 s. The next step ends at 18 s with the window still full, and
  // the fade begins at 19 s, ten after this call.
  windows.resetDataWindowFadeout();
  clock.advance(9000);
  EXPECT_DOUBLE_EQ(data.alpha(), 1.0);
  clock.advance(1000);
  EXPECT_FALSE(data.cancelImageVisible());
  clock.advance(1100);
  EXPECT_DOUBLE_EQ(data.alpha(), 0.0);
  EXPECT_TRUE(data.percentDone().isEmpty());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(ClassicWindowsTest, HideDropZoneKeepsTheDataWindowInvisible) {
  settings->setBool(QStringLiteral("hideDropZone"), true);
  windows.showDataWindow();
  EXPECT_DOUBLE_EQ(data.alpha(), 0.0);
  // Both ways in have to respect the setting: the direct show above and this timed fade, which
  // gets 200 ms to make its first steps.
  windows.startDataWindowFadeInTimer();
  clock.advance(200);
  EXPECT_DOUBLE_EQ(data.alpha(), 0.0);
}

TEST_F(ClassicWindowsTest, SendProgressPollShowsPercentAndFinishesAtExactlyOneHundred) {
  int finished = 0;
  const auto finish = [&finished] { ++finished; };
  windows.updateTransferDoneStatus(0.5, finish);
  EXPECT_TRUE(data.percentDone().isEmpty());  // versionNumber not above 1.21
  settings->set(settingkeys::versionNumber, 6.41);
  // The fraction is cut, not rounded: 0.426 shows as 42%, not 43%.
  windows.updateTransferDoneStatus(0.426, finish);
  EXPECT_EQ(data.percentDone(), QStringLiteral("42%"));
  windows.updateTransferDoneStatus(0.0, finish);
  EXPECT_EQ(data.percentDone(), QStringLiteral("42%"));
  EXPECT_EQ(finished, 0);
  windows.updateTransferDoneStatus(1.0, finish);
  EXPECT_EQ(data.percentDone(), QStringLiteral("100%"));
  EXPECT_EQ(finished, 1);

  // The status icon follows the percentage when asked to.
  settings->set(settingkeys::show_progress_in_menuitem, true);
  data.setPercentDone(QStringLiteral("37%"));
  windows.changeStatusItem();
  EXPECT_EQ(dragView.countdown(), 37);
  data.setPercentDone(QStringLiteral("done"));
  windows.changeStatusItem();
  EXPECT_EQ(dragView.countdown(), -1);
}

TEST_F(ClassicWindowsTest, TooltipMessageShowsOnceUntilItGoes) {
  windows.showTooltipMessage(QStringLiteral("first"));
  ASSERT_NE(windows.multiUseTip(), nullptr);
  // A tip still on screen wins: the second text is dropped, and a later call succeeds once the
  // first tip has run its time.
  windows.showTooltipMessage(QStringLiteral("second"));
  EXPECT_EQ(windows.multiUseTip()->text(), QStringLiteral("first"));
  clock.advance(ClassicWindows::kTooltipDuration.count());
  windows.showTooltipMessage(QStringLiteral("third"));
  EXPECT_EQ(windows.multiUseTip()->text(), QStringLiteral("third"));
}

TEST_F(ClassicWindowsTest, NoticeStaysEightSecondsAfterTheLastCall) {
  windows.showNoLocalDestinationsNotice();
  ASSERT_NE(windows.notice(), nullptr);
  EXPECT_TRUE(windows.notice()->isVisible());
  EXPECT_EQ(windows.notice()->windowTitle(), QStringLiteral("Flicklet"));
  EXPECT_EQ(windows.notice()->size(), QSize(420, 96));
  clock.advance(5000);
  // The eight seconds start again here, at 5 s. At 12 s seven of them have passed and the notice
  // is still up; at 13 s it goes.
  windows.showNoLocalDestinationsNotice();
  clock.advance(7000);
  EXPECT_TRUE(windows.notice()->isVisible());
  clock.advance(1000);
  EXPECT_FALSE(windows.notice()->isVisible());
}

TEST_F(ClassicWindowsTest, BlinkClearsTheBadgeWithinTwoSeconds) {
  // The blink starts before the badge is set and has cleared it by the 2 s mark, but not yet at 1
  // s. Stopping the animation must leave no timer behind.
  windows.displayMenuItemAlert();
  dragView.setAlertVisible(true);
  clock.advance(1000);
  EXPECT_TRUE(dragView.alertVisible());
  clock.advance(1000);
  EXPECT_FALSE(dragView.alertVisible());
  windows.stopMenuItemAnimationTimer();
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(ClassicWindowsTest, DragHintTogglesOnEachCall) {
  windows.showDragOverDestinationFAQ(&dropZone);
  EXPECT_TRUE(windows.dragHintOpen());
  windows.showDragOverDestinationFAQ(&dropZone);
  EXPECT_FALSE(windows.dragHintOpen());
}

// The destination list that a handed-in file opens at the pointer, and the
// tooltips at the pointer, stay on the pointer's screen wherever it stands.
TEST_F(ClassicWindowsTest, WindowsAtThePointerStayInsideItsScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  list.table().setEntries({QStringLiteral("a.local,A,0"), QStringLiteral("b.local,B,0"),
                           QStringLiteral("c.local,C,0")});
  actions.handedInState.contextualMenu = true;
  const QPoint corners[] = {screen.topRight() + QPoint(-3, 3), screen.bottomRight() - QPoint(3, 3),
                            screen.bottomLeft() + QPoint(3, -3), screen.topLeft() + QPoint(3, 3)};
  for (const QPoint& pointer : corners) {
    SCOPED_TRACE(testing::Message() << pointer.x() << "," << pointer.y());
    QCursor::setPos(pointer);
    // Some platforms do not let a program move the pointer; the checks below would then mean
    // nothing, so the test stops here.
    ASSERT_EQ(QCursor::pos(), pointer);
    actions.handedInState.releaseContextualMenu = true;
    windows.resizeDestinationsWindowDelayed();
    EXPECT_TRUE(screen.contains(list.geometry()))
        << list.geometry().x() << "," << list.geometry().y();
    windows.showToolTip(QStringLiteral("a tip at the pointer"));
    ASSERT_NE(windows.multiUseTip(), nullptr);
    EXPECT_TRUE(screen.contains(windows.multiUseTip()->geometry()));
    // The first tip has to expire, because a message is ignored while a tip is showing.
    clock.advance(ClassicWindows::kTooltipDuration.count());
    windows.showTooltipMessage(QStringLiteral("click on a destination above"));
    EXPECT_TRUE(screen.contains(windows.multiUseTip()->geometry()));
  }
  // Where it fits, the list's lower left corner is the pointer itself.
  QCursor::setPos(screen.center());
  actions.handedInState.releaseContextualMenu = true;
  windows.resizeDestinationsWindowDelayed();
  // In bottom-left coordinates the smaller y is the lower edge, so topLeft() of this rectangle is
  // its lower left corner.
  EXPECT_EQ(list.frameBottomLeft().topLeft(), ScreenCoordinates::pointFromQt(screen.center()));
}

}  // namespace
}  // namespace flicklet::test
