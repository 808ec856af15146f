/*
 * Checks a tooltip window's defaults, its suggested size, how it holds its content and when it
 * closes. Time comes from a fake clock that the tests advance by hand, so seconds pass without
 * waiting.
 */
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "desktop/tooltipwindow.h"
#include "fakeclock.h"

namespace flicklet::test {
namespace {

TEST(TooltipWindowTest, ClassDefaultsAndTheSuggestedSize) {
  EXPECT_EQ(TooltipWindow::defaultBackgroundColor(), QColor::fromRgbF(1.0F, 0.96F, 0.76F));
  EXPECT_EQ(TooltipWindow::defaultDuration(), std::chrono::milliseconds(3000));

  const QFont font = TooltipWindow::defaultFont();
  const QSize text = QFontMetrics(font).size(0, "a tip");
  EXPECT_EQ(TooltipWindow::suggestedSizeForTooltip(QString("a tip")), text + QSize(4, 0));
  // Objects that are not text have no size, not even the 4 of width.
  EXPECT_EQ(TooltipWindow::suggestedSizeForTooltip(42), QSize());
  EXPECT_EQ(TooltipWindow::suggestedSizeForTooltip(QVariant()), QSize());
}

TEST(TooltipWindowTest, AnObjectThatIsNotTextIsKeptButNotShown) {
  FakeClock clock;
  TooltipWindow tip(clock);
  tip.setTooltip(QString("shown"));
  EXPECT_EQ(tip.text(), "shown");
  tip.setTooltip(7);
  EXPECT_EQ(tip.tooltip(), QVariant(7));
  // The object and the shown text part here: 7 replaces the object, while the text and the
  // description keep the last string.
  EXPECT_EQ(tip.text(), "shown");
  EXPECT_EQ(tip.description(), "TooltipWindow:\nshown");
}

TEST(TooltipWindowTest, ShowsWithoutTakingFocusOrClicksAndClosesAfterTheLastCallsDuration) {
  FakeClock clock;
  TooltipWindow tip(clock);
  int closed = 0;
  tip.setOnClosed([&closed] { ++closed; });
  tip.setTooltip(QString("hello"));
  tip.resize(tip.suggestedSize());
  EXPECT_TRUE(tip.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(tip.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(tip.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_DOUBLE_EQ(tip.alpha(), 0.9);

  tip.orderFrontWithDuration(std::chrono::milliseconds(5000));
  ASSERT_TRUE(tip.isVisible());
  clock.advance(3000);
  // Shown again before it closed: the time runs from here.
  tip.orderFrontWithDuration(std::chrono::milliseconds(5000));
  // The second call replaces the first timer. Shown at 0 and again at 3000, the window is due at
  // 8000: it is still open at 7000, past the first deadline of 5000, and closes at 8000.
  EXPECT_EQ(clock.activeTimerCount(), 1);
  clock.advance(4000);
  EXPECT_TRUE(tip.isVisible());
  EXPECT_EQ(closed, 0);
  clock.advance(1000);
  EXPECT_FALSE(tip.isVisible());
  EXPECT_EQ(closed, 1);
}

TEST(TooltipWindowTest, GoingAwayUnshownStillTellsItsOwner) {
  FakeClock clock;
  // Lives outside the block because the callback writes to it while the window is being destroyed.
  int closed = 0;
  {
    TooltipWindow tip(clock);
    tip.setOnClosed([&closed] { ++closed; });
  }
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace flicklet::test
