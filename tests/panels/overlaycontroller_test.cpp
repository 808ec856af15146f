/*
 * Drives the overlay controller beside a drop-zone window with a fake clock in place of real time,
 * so delays and fades are checked to the millisecond. Entries go in through updateServices, a show
 * places the panel pinned or at a point, and a refresh 50 ms after the update fits the rows and
 * starts the fade-in. Row actions are called on the controller's model and come back as strings in
 * calls. A dismissal fades for 100 ms before the panel goes, so tests advance past the fade before
 * they look at the end state.
 */
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

#include <cstdlib>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "fakeclock.h"
#include "panelfixture.h"
#include "panels/desktopdestinationspanelcontroller.h"
#include "panels/overlaypanel.h"
#include "platform/widgets/outsideclickwatcher.h"
#include "platform/widgets/panelwindow.h"
#include "platform/widgets/screencoordinates.h"
#include "recordingservices.h"

namespace flicklet::test {
namespace {

const QStringList kTwoPeers{QStringLiteral("Studio.local,guest,0,6.41"),
                            QStringLiteral("Kitchen.local,anna,0,6.41")};

// The overlay beside a drop zone at (300, 200), 200 × 100 (bottom-left
// origin), with the encrypted-link row off so two entries give two rows.
struct OverlayFixture : ::testing::Test {
  // The controller is built on the settings, clock and browser share and anchored to the drop
  // zone, so these are declared ahead of it and outlive it: members are destroyed in reverse
  // order.
  PanelSettings settings;
  FakeClock clock;
  RecordingBrowserShare browserShare;
  PanelWindow dropZone{PanelRole::DropZone};
  std::unique_ptr<DesktopDestinationsPanelController> overlay;
  std::vector<QString> calls;

  void SetUp() override {
    settings->set(settingkeys::showRemoteTransferDestination, false);
    dropZone.setFrameBottomLeft(QRectF(300, 200, 200, 100));
    dropZone.show();
    overlay = std::make_unique<DesktopDestinationsPanelController>(*settings, clock, browserShare);
    overlay->setAnchorWindow(PanelAnchor::DropZone, &dropZone);
    // Each callback leaves its name and the row id, so comparing the whole vector also catches a
    // second call or a call to the wrong callback.
    overlay->setOnSelectDestination(
        [this](int id) { calls.push_back(QString("select %1").arg(id)); });
    overlay->setOnSelectBrowserDestination(
        [this](int id) { calls.push_back(QString("browser %1").arg(id)); });
    overlay->setOnGetClipboard([this](int id) { calls.push_back(QString("get %1").arg(id)); });
    overlay->setOnSendClipboard([this](int id) { calls.push_back(QString("send %1").arg(id)); });
    overlay->setOnSendMessage([this](int id) { calls.push_back(QString("message %1").arg(id)); });
    overlay->setOnRemoveDestination(
        [this](int id) { calls.push_back(QString("remove %1").arg(id)); });
    overlay->setOnSearchingTapped([this] { calls.push_back(QStringLiteral("searching")); });
  }

  // The show flow: the list first, then the show, as the bridge does it.
  void showPinned(int pref = 0, const QStringList& entries = kTwoPeers) {
    overlay->updateServices(entries);
    overlay->showOverlayOnView(PanelAnchor::DropZone, pref);
  }
  void showAtPoint(QPointF point, const QStringList& entries = kTwoPeers) {
    overlay->updateServices(entries);
    overlay->showOverlayAtScreenPoint(point);
  }
  // The panel, which the test expects to exist.
  OverlayPanel& shown() const {
    OverlayPanel* panel = overlay->panel();
    // A reference can't stand for a missing panel and ADD_FAILURE doesn't stop the test, so the
    // process ends here. Call this only while overlay->panel() is not null, which ends with the
    // fade-out.
    if (panel == nullptr) {
      ADD_FAILURE() << "no overlay panel";
      std::abort();
    }
    return *panel;
  }
  QRectF frame() const { return shown().frameBottomLeft(); }
  // Runs the deferred deletions of finished panels.
  static void flushDeletes() {
    // Qt holds back deleteLater until control returns to an event loop, and advancing the fake
    // clock is no such return. The null receiver covers all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(OverlayFixture, PinnedShowFadesInOnTheRefreshAndSitsBesideTheDropZone) {
  showPinned(0);
  ASSERT_NE(overlay->panel(), nullptr);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(shown().placement(), OverlayPanel::Placement::Pinned);
  EXPECT_DOUBLE_EQ(shown().alpha(), 0.0);  // transparent until the refresh
  // The refresh is due 50 ms after the update. One step short of it nothing has changed; then 60
  // ms gives half of the 120 ms fade and the next 60 ms its end.
  clock.advance(49);
  EXPECT_DOUBLE_EQ(shown().alpha(), 0.0);
  clock.advance(1 + 60);
  EXPECT_GT(shown().alpha(), 0.0);
  EXPECT_LT(shown().alpha(), 1.0);
  clock.advance(60);
  EXPECT_DOUBLE_EQ(shown().alpha(), 1.0);
  // Right of the zone, overlapping it by 12, bottom edges aligned.
  EXPECT_EQ(frame(), QRectF(488, 200, 220, 62));

  // It moves with the drop zone.
  dropZone.setFrameBottomLeft(QRectF(330, 180, 200, 100));
  EXPECT_EQ(frame().topLeft(), QPointF(518, 180));

  // An update to three rows re-fits and re-places it, without a new fade.
  overlay->updateServices(kTwoPeers + QStringList{QStringLiteral("Lab.local,lab,0")});
  clock.advance(50);
  // The origin is the bottom-left corner, so with the bottom edges aligned the extra 28 pixels of
  // the third row are added at the top.
  EXPECT_EQ(frame(), QRectF(518, 180, 220, 90));
  EXPECT_DOUBLE_EQ(shown().alpha(), 1.0);
}

TEST_F(OverlayFixture, AShowWithoutAnUpdateStaysTransparentUntilTheNextOne) {
  // No refresh is pending, so even 1000 ms, far more than the 170 ms of a normal show, change
  // nothing. isVisible() tells whether the overlay is up, not whether it can be seen.
  overlay->showOverlayOnView(PanelAnchor::DropZone, 0);
  clock.advance(1000);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_DOUBLE_EQ(shown().alpha(), 0.0);
  EXPECT_EQ(frame().size(), QSizeF(180, 34));  // no rows yet
  overlay->updateServices(kTwoPeers);
  clock.advance(50 + 120);
  EXPECT_DOUBLE_EQ(shown().alpha(), 1.0);
}

TEST_F(OverlayFixture, UpdatesWhileHiddenBuildNoPanel) {
  overlay->updateServices(kTwoPeers);
  clock.advance(100);
  EXPECT_EQ(overlay->panel(), nullptr);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(overlay->model().destinations().size(), 2);
}

TEST_F(OverlayFixture, PinPreferenceChangesMoveAShownOverlayOnly) {
  showPinned(0);
  // A show needs 50 ms to the refresh and 120 ms to fade in, so 200 ms leaves the panel settled.
  clock.advance(200);
  settings->set(settingkeys::pinDestinationsWindow, 2);
  EXPECT_EQ(overlay->currentPinPref(), 2);
  EXPECT_EQ(frame().topLeft(), QPointF(488, 300 - 62));  // top edges aligned
  settings->set(settingkeys::pinDestinationsWindow, 5);
  EXPECT_EQ(frame().topLeft(), QPointF(300 - 220 + 12, 300 - 62));  // left side

  overlay->dismiss();
  clock.advance(200);
  settings->set(settingkeys::pinDestinationsWindow, 1);
  // The overlay is gone by now, so the new value isn't taken up and the 5 of the last shown
  // position remains.
  EXPECT_EQ(overlay->currentPinPref(), 5);
}

TEST_F(OverlayFixture, AtPointHangsFromThePointInsideTheScreen) {
  // Placement keeps to the available area, while the flip between bottom-left and Qt's top-left
  // coordinates needs the height of the full screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const double h = QGuiApplication::primaryScreen()->geometry().height();
  // Near the bottom-right corner (Qt coordinates): kept on screen.
  const QPointF corner =
      ScreenCoordinates::pointFromQt(QPointF(screen.right() - 10, screen.bottom() - 5), h);
  showAtPoint(corner, {kTwoPeers.first()});
  clock.advance(200);
  const QRectF qt = ScreenCoordinates::toQt(frame(), h);
  // QRect::right() and bottom() are one less than x + width and y + height, so the edges are
  // spelled out here. One row measures 180 × 34.
  EXPECT_EQ(qt,
            QRectF(screen.x() + screen.width() - 180, screen.y() + screen.height() - 34, 180, 34));
  EXPECT_EQ(shown().placement(), OverlayPanel::Placement::AtPoint);
  EXPECT_EQ(shown().parentPanel(), nullptr);
  // Away from the edges its top-left corner is the point.
  showAtPoint(ScreenCoordinates::pointFromQt(QPointF(100, 120), h), {kTwoPeers.first()});
  EXPECT_EQ(ScreenCoordinates::toQt(frame(), h).topLeft(), QPointF(100, 120));
}

TEST_F(OverlayFixture, DismissesTenSecondsAfterTheLastScheduleUnlessCancelled) {
  showPinned();
  clock.advance(200);
  overlay->scheduleDismiss();
  clock.advance(5000);
  // Five seconds have passed since the first schedule, so a timer left running would fire about
  // halfway through the next step.
  overlay->scheduleDismiss();  // restarts: one timer, 10 s from now
  clock.advance(9999);
  EXPECT_TRUE(overlay->isVisible());
  clock.advance(1);
  // The timer starts the 100 ms fade-out, and the overlay counts as visible and keeps its panel
  // until that ends.
  EXPECT_TRUE(overlay->isVisible());  // fading out
  EXPECT_NE(overlay->panel(), nullptr);
  clock.advance(100);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(overlay->panel(), nullptr);

  // A drag coming back cancels it; a show does too.
  showPinned();
  clock.advance(200);
  overlay->scheduleDismiss();
  clock.advance(3000);
  overlay->cancelScheduledDismiss();
  clock.advance(20000);
  EXPECT_TRUE(overlay->isVisible());
  overlay->scheduleDismiss();
  clock.advance(3000);
  showPinned();
  clock.advance(20000);
  EXPECT_TRUE(overlay->isVisible());
}

TEST_F(OverlayFixture, AShowDuringTheFadeOutKeepsThePanel) {
  showPinned();
  clock.advance(200);
  // A QPointer turns null when its object is deleted, so a new panel that happened to get the old
  // address can't pass for the same one.
  QPointer<OverlayPanel> panel = overlay->panel();
  overlay->dismiss();
  clock.advance(50);
  ASSERT_LT(shown().alpha(), 1.0);
  showPinned();
  clock.advance(1000);
  // A deletion queued by the interrupted fade would be carried out here.
  flushDeletes();
  ASSERT_FALSE(panel.isNull());
  EXPECT_EQ(overlay->panel(), panel.data());
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_DOUBLE_EQ(shown().alpha(), 1.0);
}

TEST_F(OverlayFixture, ASecondDismissalNeverFinishesALaterPanel) {
  showPinned();
  clock.advance(200);
  QPointer<OverlayPanel> first = overlay->panel();
  overlay->dismiss();
  clock.advance(50);
  overlay->dismiss();  // during the fade
  // The first dismissal is now 110 ms old and its fade took 100. Had the second one restarted the
  // fade, it would run until 150 and the panel would still be there.
  clock.advance(60);   // the first fade has finished
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_FALSE(overlay->isVisible());

  showPinned();
  clock.advance(1000);
  flushDeletes();
  ASSERT_NE(overlay->panel(), nullptr);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_DOUBLE_EQ(shown().alpha(), 1.0);
}

// Whether the application's filters swallowed the key (a plain object
// handles no key itself).
bool keySwallowed(int key) {
  QObject receiver;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  // Event filters on the application run first, and sendEvent returns true when one of them stops
  // the event.
  return QCoreApplication::sendEvent(&receiver, &press);
}

TEST_F(OverlayFixture, EscapeAndOutsideClicksCloseTheOverlayAtAPointOnly) {
  showPinned();
  clock.advance(200);
  EXPECT_FALSE(overlay->monitorsInstalled());
  EXPECT_FALSE(keySwallowed(Qt::Key_Escape));
  clock.advance(200);
  EXPECT_TRUE(overlay->isVisible());

  showAtPoint(QPointF(100, 300));
  clock.advance(200);
  ASSERT_TRUE(overlay->monitorsInstalled());
  EXPECT_FALSE(keySwallowed(Qt::Key_A));
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(keySwallowed(Qt::Key_Escape));
  // The monitors go as soon as the dismissal starts: the clock hasn't moved, so the fade is still
  // ahead.
  EXPECT_FALSE(overlay->monitorsInstalled());
  clock.advance(200);
  EXPECT_FALSE(overlay->isVisible());

  showAtPoint(QPointF(100, 300));
  clock.advance(200);
  ASSERT_NE(overlay->outsideClickWatcher(), nullptr);
  emit overlay->outsideClickWatcher()->outsideClicked(QPoint(5, 5));
  clock.advance(200);
  EXPECT_FALSE(overlay->isVisible());

  // Pinned again after a show at a point: the monitors go with that mode.
  showAtPoint(QPointF(100, 300));
  clock.advance(200);
  showPinned();
  clock.advance(200);
  EXPECT_FALSE(overlay->monitorsInstalled());
  EXPECT_EQ(shown().placement(), OverlayPanel::Placement::Pinned);
  EXPECT_FALSE(keySwallowed(Qt::Key_Escape));
  EXPECT_TRUE(overlay->isVisible());
}

TEST_F(OverlayFixture, RowActionsReachTheCallbacksAndCloseAfterAChoice) {
  struct Case {
    const char* name;
    std::function<void(DestinationRowActions&)> act;
    std::vector<QString> calls;
    bool staysOpen;
  };
  const qint64 global = Destination::globalBrowserDestinationId;
  // Picking, removing and searching close the overlay, while clipboard and message actions leave
  // it up. The browser row has a negative id and goes to its own callback rather than to select.
  const Case cases[] = {
      {"click", [](auto& a) { a.onClickDestination(1); }, {"select 1"}, false},
      {"browser click", [&](auto& a) { a.onClickDestination(global); }, {"browser -424243"}, false},
      {"get", [](auto& a) { a.onGetClipboard(1); }, {"get 1"}, true},
      {"send", [](auto& a) { a.onSendClipboard(0); }, {"send 0"}, true},
      {"message", [](auto& a) { a.onSendMessage(1); }, {"message 1"}, true},
      {"remove", [](auto& a) { a.onRemoveDestination(0); }, {"remove 0"}, false},
      {"searching", [](auto& a) { a.onSearchingTapped(); }, {"searching"}, false},
      // No drop callback installed: the drop picks the row like a click.
      {"drop",
       [](auto& a) { a.onDropOnDestination(1, {QUrl::fromLocalFile("/tmp/a")}); },
       {"select 1"},
       false},
  };
  for (const Case& c : cases) {
    calls.clear();
    showPinned();
    clock.advance(200);
    c.act(overlay->model().actions());
    clock.advance(200);
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(overlay->isVisible(), c.staysOpen) << c.name;
  }
}

TEST_F(OverlayFixture, DropsSendTheirPathsAndBrowserDropsGoToBrowserSharingAfterTheDrop) {
  std::vector<std::pair<int, QStringList>> drops;
  overlay->setOnDropDestination(
      [&](int id, const QStringList& paths) { drops.emplace_back(id, paths); });
  const QList<QUrl> urls{QUrl::fromLocalFile("/tmp/a b"), QUrl::fromLocalFile("/tmp/c")};
  const QStringList paths{QStringLiteral("/tmp/a b"), QStringLiteral("/tmp/c")};

  showPinned();
  clock.advance(200);
  overlay->model().actions().onDropOnDestination(1, urls);
  ASSERT_EQ(drops.size(), 1U);
  EXPECT_EQ(drops[0], std::make_pair(1, paths));
  EXPECT_TRUE(calls.empty());

  for (const auto& [id, method] :
       {std::pair{Destination::globalBrowserDestinationId, "presentGlobalWithFileURLs"},
        std::pair{Destination::localBrowserDestinationId, "presentWithFileURLs"}}) {
    browserShare.clearCalls();
    showPinned();
    clock.advance(200);
    overlay->model().actions().onDropOnDestination(id, urls);
    // Not inside the drop: the share window may be modal.
    EXPECT_EQ(browserShare.count(method), 0) << method;
    // The hand-over comes by way of the event loop, which the fake clock doesn't drive, so the
    // test runs the loop until the call arrives.
    ASSERT_TRUE(waitUntil([&] { return browserShare.count(method) == 1; })) << method;
    EXPECT_EQ(browserShare.lastArgs(method).value(0).toStringList(), paths);
    clock.advance(200);
    EXPECT_FALSE(overlay->isVisible());
  }
  EXPECT_EQ(drops.size(), 1U);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace flicklet::test
