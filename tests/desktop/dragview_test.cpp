/*
 * Checks a DragView by drawing its icon into an image and reading pixels, and by the calls it
 * makes on the fake controller. A fake clock drives the flashes, the negotiating dots and the
 * close timer, so a test picks the exact tick it looks at. The one alert test also waits for an
 * alert that comes after the drop has returned. Most expected colours are worked out from an
 * animation's phase, with a tolerance for rounding and antialiasing.
 */
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "desktop/dragview.h"
#include "eventloop.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

// Channels run from 0 to 255.
struct Rgba {
  int r, g, b, a;
};

class DragViewTest : public ::testing::Test {
 protected:
  FakeDesktopActions actions;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  // Declared last because it takes references to the three fakes above: it is built after them and
  // destroyed before them.
  DragView view{actions, clock, alerts};

  // A pixel of the icon as drawn now, not premultiplied.
  Rgba probe(int x, int y) const {
    // ARGB32 holds the colour undiluted by alpha. A full red at alpha 153 reads as 255 here, where
    // the premultiplied format would give 153.
    const QImage image = view.renderIcon(1.0).convertToFormat(QImage::Format_ARGB32);
    const QColor c = image.pixelColor(x, y);
    return {c.red(), c.green(), c.blue(), c.alpha()};
  }
  // The most opaque pixel of a small area.
  Rgba strongest(const QRect& area) const {
    const QImage image = view.renderIcon(1.0).convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent, so an area with nothing drawn returns four zeros. Among pixels of
    // equal alpha the first one found is kept.
    QColor best(0, 0, 0, 0);
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() > best.alpha()) {
          best = c;
        }
      }
    }
    return {best.red(), best.green(), best.blue(), best.alpha()};
  }
  // Advances by whole ticks of the view's animation timer; n is widened before the multiplication.
  void ticks(int n) { clock.advance(qint64(n) * DragView::kTickInterval.count()); }
};

// The default tolerance absorbs rounding and the small miss when a whole tick does not land
// exactly on the sine's peak.
void expectNear(const Rgba& got, const Rgba& want, int tolerance = 8) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}

// Inside the flash disc, clear of the icon's ring and of the cross/check.
constexpr int kDiscX = 6;
constexpr int kDiscY = 12;

TEST_F(DragViewTest, FlashesFillTheDiscInTheirColourAtTheirPeak) {
  struct Case {
    const char* name;
    // A pointer to the member function that starts the flash, so both flashes go through the same
    // checks.
    void (DragView::*start)();
    int peakTicks;
    Rgba colour;  // the Part's colour at alpha 0.6 sin(peak)
  };
  // At the peak the sine is 1, so the alpha is 0.6 * 255 = 153.
  const Case cases[] = {
      {"success", &DragView::flashSuccessIndicator, 26, {51, 204, 77, 153}},
      {"cancel", &DragView::flashCancelIndicator, 22, {255, 51, 38, 153}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The disc must be clear beforehand, or the colour read later might not come from the flash.
    const Rgba idle = probe(kDiscX, kDiscY);
    EXPECT_EQ(idle.a, 0);
    (view.*c.start)();
    // The peak lies halfway through the flash. For success that is tick 26, so the end comes near
    // tick 52, well before the 86 ticks run in total.
    ticks(c.peakTicks);
    expectNear(probe(kDiscX, kDiscY), c.colour);
    // Both end within pi / step ticks and leave the disc clear.
    ticks(60);
    EXPECT_EQ(probe(kDiscX, kDiscY).a, 0);
    EXPECT_FALSE(view.tickRunning());
  }
}

TEST_F(DragViewTest, ArchiveBreathAndDropFlashUseTheirColours) {
  view.startArchiveBreath();
  // Phase pi/2 after 31 ticks (0.05 each): alpha 0.5 at full breath.
  ticks(31);
  expectNear(probe(kDiscX, kDiscY), {77, 128, 255, 128});
  // Stopped first so that the breath's blue does not mix into the white of the drop flash.
  view.stopArchiveBreath();
  view.flashDropIndicator();
  // First tick: alpha 0.7 * 0.96, white.
  ticks(1);
  expectNear(probe(kDiscX, kDiscY), {255, 255, 255, 171});
  ticks(25);
  EXPECT_EQ(probe(kDiscX, kDiscY).a, 0);
}

TEST_F(DragViewTest, NegotiatingDotsTakeTheColourOfTheRetries) {
  // Dot 0 sits 4.5 above the centre: around (12, 6.5) in the image.
  const QRect dot0(11, 5, 2, 3);
  struct Case {
    int retries;
    bool dark;
    Rgba colour;
  };
  // The alpha column is not compared; the loop just wants the dot clearly visible. Dark mode
  // decides the colour while there are no retries, and from the third retry on the colour stays
  // the same.
  const Case cases[] = {
      {0, false, {51, 51, 51, 0}},   {0, true, {255, 255, 255, 0}}, {1, false, {255, 204, 51, 0}},
      {2, false, {255, 128, 38, 0}}, {3, false, {255, 64, 38, 0}},  {5, true, {255, 64, 38, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "retries " << c.retries << " dark " << c.dark);
    view.setDarkModeOn(c.dark);
    // This comes before the retries because a new "..." sets their count back to 0.
    view.displayCountdown(QStringLiteral("..."));
    for (int i = 0; i < c.retries; ++i) {
      view.signalRetry();
    }
    // Past the drop flash, with seven dots lit.
    clock.advance(7 * DragView::kNegotiatingInterval.count());
    EXPECT_EQ(view.negotiatingDotCount(), 7);
    // The dot is tiny and antialiased, so its most opaque pixel gives a truer colour than a fixed
    // point would.
    const Rgba got = strongest(dot0);
    EXPECT_GT(got.a, 60);
    EXPECT_NEAR(got.r, c.colour.r, 10);
    EXPECT_NEAR(got.g, c.colour.g, 10);
    EXPECT_NEAR(got.b, c.colour.b, 10);
  }
}

TEST_F(DragViewTest, DotsCycleThroughThirteenStepsOnOneTimer) {
  view.displayCountdown(QStringLiteral("..."));
  // The count runs from 0 to 12, which makes thirteen steps, and the next interval wraps it to 0.
  clock.advance(12 * DragView::kNegotiatingInterval.count());
  EXPECT_EQ(view.negotiatingDotCount(), 12);
  clock.advance(DragView::kNegotiatingInterval.count());
  EXPECT_EQ(view.negotiatingDotCount(), 0);
  view.signalRetry();
  clock.advance(3 * DragView::kNegotiatingInterval.count());
  // Taken while the negotiating timer runs, so that timer is already counted. If the second "..."
  // added another instead of reusing it, the difference below would be 2.
  const int timers = clock.activeTimerCount();
  // A second "..." restarts at 0, resets the retries, keeps one timer.
  view.displayCountdown(QStringLiteral("..."));
  EXPECT_EQ(view.negotiatingDotCount(), 0);
  EXPECT_EQ(view.retryCount(), 0);
  EXPECT_TRUE(view.negotiatingTimerRunning());
  // Only the drop flash's tick starts again.
  EXPECT_EQ(clock.activeTimerCount(), timers + 1);
}

TEST_F(DragViewTest, CountdownTextRules) {
  // A countdown of -1 means no number and -2 means the dots are running. The text is optional
  // because nil and an empty string act differently.
  struct Step {
    std::optional<QString> text;
    int countdown;
    bool dots;
  };
  // "0" and "" clear a number but leave running dots; nil clears all.
  const Step steps[] = {
      {QStringLiteral("42"), 42, false},   {QStringLiteral("0"), -1, false},
      {QStringLiteral("..."), -2, true},   {QStringLiteral(""), -2, true},
      {QStringLiteral("0"), -2, true},     {QStringLiteral("7%"), 7, false},
      {QStringLiteral("100"), 100, false}, {std::nullopt, -1, false},
  };
  // All rows run on the same view, so each result depends on the row before. "0" gives -1 after
  // "42" but stays at -2 after "...".
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text.value_or(QStringLiteral("(nil)")).toStdString());
    view.displayCountdown(s.text);
    EXPECT_EQ(view.countdown(), s.countdown);
    EXPECT_EQ(view.negotiatingTimerRunning(), s.dots);
  }
}

TEST_F(DragViewTest, NumbersAreWhiteInDarkModeAndGreyOtherwise) {
  const QRect numberArea(6, 5, 13, 12);
  view.displayCountdown(QStringLiteral("42"));
  const Rgba light = strongest(numberArea);
  EXPECT_LT(light.r, 90);
  // The number is not set again: the colour is chosen when the icon is drawn.
  view.setDarkModeOn(true);
  const Rgba dark = strongest(numberArea);
  EXPECT_GT(dark.r, 240);
  EXPECT_GT(dark.g, 240);
}

TEST_F(DragViewTest, CountOfOneHundredIsNotDrawnAndTheBadgeShowsInstead) {
  view.setAlertVisible(true);
  view.displayCountdown(QStringLiteral("100"));
  EXPECT_EQ(view.countdown(), 100);
  // The badge: a red dot at the icon's upper right, over the arrow.
  const Rgba badge = probe(20, 5);
  EXPECT_GT(badge.r, 200);
  EXPECT_LT(badge.g, 100);
  // The alert is still switched on, yet a number that is drawn takes the badge away.
  view.displayCountdown(QStringLiteral("12"));
  const Rgba plain = probe(20, 5);
  // Red and green nearly equal means grey, so the red dot is gone.
  EXPECT_LT(std::abs(plain.r - plain.g), 30);
}

TEST_F(DragViewTest, StateImagesFollowTheMenubarStateAndTheAltImageInDarkMode) {
  struct Case {
    int state;
    int countdown;
    const char* image;
  };
  const Case cases[] = {
      {0, -1, "flicklet_tiny_menuitem_dark.png"},
      {1, -1, "flicklet_tiny_menuitem_dark_orange.png"},
      {2, 5, "flicklet_tiny_menuitem_dark.png"},
      {3, 5, "flicklet_tiny_menuitem_dark_incoming_fade2"},
      {3, -1, "flicklet_tiny_menuitem_dark_incoming.png"},
      {4, -1, "flicklet_tiny_menuitem_dark_incoming.png"},
      {5, -1, "flicklet_tiny_menuitem_dark_incoming_fade2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    view.setMenubarState(c.state);
    // A negative countdown in the table becomes nil, which clears the number left by the previous
    // case.
    view.displayCountdown(c.countdown < 0 ? std::nullopt
                                          : std::optional<QString>(QString::number(c.countdown)));
    // Drawn for its side effect: the image name read next is settled while rendering, and the
    // image itself is dropped.
    view.renderIcon(1.0);
    EXPECT_EQ(view.menubarIconImageName(), QLatin1String(c.image));
  }
  // The state is still 5 from the last case, so just the scale changes, and with it the image
  // file.
  view.renderIcon(2.0);
  EXPECT_EQ(view.menubarIconImageName(),
            QStringLiteral("flicklet_tiny_menuitem_dark_hires_incoming_fade2.pdf"));

  // The ring's left edge: dark grey, white with the alt image.
  view.setMenubarState(0);
  const QRect ringEdge(2, 9, 3, 4);
  EXPECT_LT(strongest(ringEdge).r, 90);
  view.setDarkModeOn(true);
  EXPECT_GT(strongest(ringEdge).r, 240);
  // Turned off again so that the highlight alone accounts for the light ring.
  view.setDarkModeOn(false);
  view.setHighlight(true);
  EXPECT_GT(strongest(ringEdge).r, 200);
}

TEST_F(DragViewTest, DropsGoByTheNumberOfDestinations) {
  const QStringList paths{QStringLiteral("/tmp/a.txt")};
  // One destination: sent at once, the answer is the drop entry's.
  actions.peersState.discoveredServices = {QStringLiteral("Mac.local,Anna,0")};
  actions.dropAnswer = true;
  EXPECT_TRUE(view.performDragOperation(paths));
  EXPECT_EQ(actions.lastArgs("acceptDrop"), (QVariantList{paths, 0}));

  // Several: the popover, and the drop is refused.
  actions.peersState.discoveredServices.append(QStringLiteral("iMac.local,Bea,0"));
  EXPECT_FALSE(view.performDragOperation(paths));
  EXPECT_EQ(actions.count("showDestinationsInAttachedWindow"), 1);
  // Still one, from the first drop: the refused drop did not reach acceptDrop.
  EXPECT_EQ(actions.count("acceptDrop"), 1);

  // None: the alert comes after the drop returns; its second button cancels
  // and opens the troubleshooting tips.
  actions.peersState.discoveredServices.clear();
  // The answer is queued before the drop, so it is ready when the alert appears.
  alerts.queueButton(QStringLiteral("Troubleshooting Tips"));
  EXPECT_FALSE(view.performDragOperation(paths));
  // Nothing has been shown when the drop returns. The wait below then gives the alert up to a
  // second to arrive.
  EXPECT_EQ(alerts.count(), 0);
  ASSERT_TRUE(waitUntil([this] { return alerts.count() == 1; }, 1000));
  EXPECT_EQ(alerts.last().title, QStringLiteral("There are no destinations available."));
  EXPECT_EQ(alerts.last().buttons,
            (QStringList{QStringLiteral("OK"), QStringLiteral("Troubleshooting Tips")}));
  EXPECT_EQ(actions.count("cancelTransfer"), 1);
  EXPECT_EQ(actions.count("showFAQWindow"), 1);
}

TEST_F(DragViewTest, DragEnteringShowsTooltipDuringATransferAndMarksCopyOnlyDrags) {
  actions.transferState.transferInProgress = true;
  QString tooltip;
  QObject::connect(&view, &DragView::tooltipMessageRequested, &view,
                   [&tooltip](const QString& t) { tooltip = t; });
  view.draggingEntered(Qt::CopyAction);
  EXPECT_TRUE(actions.sendState.preserveResourceForks);
  EXPECT_EQ(
      tooltip,
      QStringLiteral("Transfer in progress.  \nPlease wait for the current transfer to finish."));
  // During a transfer the tooltip takes the place of the popover.
  EXPECT_EQ(actions.count("showDestinationsInAttachedWindow"), 0);

  actions.transferState.transferInProgress = false;
  actions.sendState.preserveResourceForks = false;
  actions.uiState.inProgress = false;
  view.draggingEntered(Qt::CopyAction | Qt::MoveAction);
  EXPECT_FALSE(actions.sendState.preserveResourceForks);
  EXPECT_EQ(actions.count("showDestinationsInAttachedWindow"), 1);
}

TEST_F(DragViewTest, CloseTimerDismissesThePopoverOnceUnlessCancelledOrTransferring) {
  view.startCloseTimer();
  clock.advance(DragView::kCloseTimeout.count());
  EXPECT_EQ(actions.count("dismissDestinationsInAttachedWindow"), 1);

  // A cancel postpones by another 10 s, then the next run dismisses.
  view.startCloseTimer();
  view.cancelCloseTimer();
  // The cancelled run uses up its full timeout without dismissing, and the timer goes round once
  // more. The dismissal therefore comes at twice the timeout after the start.
  clock.advance(DragView::kCloseTimeout.count());
  EXPECT_EQ(actions.count("dismissDestinationsInAttachedWindow"), 1);
  clock.advance(DragView::kCloseTimeout.count());
  EXPECT_EQ(actions.count("dismissDestinationsInAttachedWindow"), 2);

  actions.transferState.transferInProgress = true;
  view.startCloseTimer();
  // Three timeouts pass and none dismisses. The timer keeps running, so the popover can still be
  // closed once the transfer is over.
  clock.advance(3 * DragView::kCloseTimeout.count());
  EXPECT_EQ(actions.count("dismissDestinationsInAttachedWindow"), 2);
  EXPECT_TRUE(view.closeTimerRunning());
}

}  // namespace
}  // namespace flicklet::test
