/*
 * Runs a CustomView on a real PanelWindow under a fake clock, so flashes and fades move on just as
 * far as a test advances the milliseconds. Settings are written first, then build() makes the view
 * and puts the window at its resting alpha. After that a test triggers an animation or drag and
 * reads the outcome from the window's alpha, the view's own state and the calls the two fakes
 * recorded.
 */
#include <gtest/gtest.h>

#include "desktop/customview.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "platform/widgets/panelwindow.h"

namespace flicklet::test {
namespace {

class CustomViewTest : public ::testing::Test {
 protected:
  FakeDesktopActions actions;
  FakeClassicHost host;
  TempSettings settings;
  FakeClock clock;
  PanelWindow window{PanelRole::DropZone};
  // Nothing in the fixture deletes this pointer. The window passed to the view is declared last of
  // the objects, so it is destroyed before the clock, settings, host and actions the view was also
  // given.
  CustomView* view = nullptr;

  // Settings a test depends on have to be stored before this call. The resting alpha is 0.8 with
  // noAlpha and 0.2 without, and it is set directly on the window.
  void build() {
    view = new CustomView(actions, host, *settings, clock, &window);
    view->awakeFromNib();
    window.setAlpha(view->noAlpha() ? 0.8 : 0.2);
  }
  double alpha() const { return window.alpha(); }
};

TEST_F(CustomViewTest, SetUpWritesAbsentSettingsAndFillsTheFrameTable) {
  build();
  EXPECT_TRUE(settings->contains(settingkeys::customDropzone));
  EXPECT_TRUE(settings->contains(settingkeys::noAlpha));
  EXPECT_FALSE(view->stage(0).isNull());
  EXPECT_TRUE(view->stage(9).isNull());
  EXPECT_FALSE(view->stage(10).isNull());
  EXPECT_TRUE(view->stage(20).isNull());
  EXPECT_FALSE(view->stage(33).isNull());
  EXPECT_FALSE(view->stage(38).isNull());
  EXPECT_NE(view->stage(10), view->stage(17));
  EXPECT_EQ(view->stage(35), view->stage(41));
}

TEST_F(CustomViewTest, FlashRaisesToOneThenMouseOutFadesToRest) {
  build();
  view->flashIcon();
  // Seven 0.1 s flash frames (35..41) at alpha 1.0, then roll-over.
  clock.advance(100);
  EXPECT_DOUBLE_EQ(alpha(), 1.0);
  EXPECT_EQ(view->theFlashFrame(), 35);
  clock.advance(600);
  EXPECT_TRUE(view->rollOver());
  EXPECT_FALSE(view->flashAnimationVortexIsAnimating());
  // Mouse-out: 0.9 down to 0.3 over seven ticks; the seventh ends at the
  // resting 0.2.
  clock.advance(100);
  EXPECT_NEAR(alpha(), 0.9, 1e-9);
  clock.advance(500);
  EXPECT_NEAR(alpha(), 0.4, 1e-9);
  clock.advance(100);
  EXPECT_NEAR(alpha(), 0.2, 1e-9);
  EXPECT_FALSE(view->isActive());
  EXPECT_FALSE(view->rollOver());
  EXPECT_EQ(host.count("stopQCRender"), 1);
  EXPECT_GE(host.count("resetMessages"), 1);
  // By now 100 + 600 + 700 = 1400 ms have passed, so the guard still has 600 ms to run. A second
  // active timer would mean the flash or the fade had left its own behind.
  EXPECT_EQ(clock.activeTimerCount(), 1);  // the 2 s flash guard only
}

TEST_F(CustomViewTest, FlashIconTwiceWithinTwoSecondsFlashesOnce) {
  build();
  view->flashIcon();
  clock.advance(1500);
  view->flashIcon();
  EXPECT_FALSE(view->flashAnimationVortexIsAnimating());
  // The clock now stands at 2100 ms after the first flash, past the guard, so the next call is
  // accepted.
  clock.advance(600);
  view->flashIcon();
  EXPECT_TRUE(view->flashAnimationVortexIsAnimating());
}

TEST_F(CustomViewTest, HideDropZoneKeepsEveryAlphaAtZero) {
  settings->set(settingkeys::hideDropZone, true);
  build();
  // build() set 0.2 whatever the setting says, so the starting alpha is put through the view's own
  // mapping here.
  window.setAlpha(view->effectiveDropzoneAlpha(0.2));
  view->animateMouseInVortexNow();
  EXPECT_DOUBLE_EQ(alpha(), 0.0);
  view->animateMouseInVortex();
  clock.advance(200);
  view->flashIcon();
  // Long enough for seven flash frames and seven fade ticks, 1400 ms together.
  clock.advance(2000);
  EXPECT_DOUBLE_EQ(alpha(), 0.0);
  // Drops still work.
  actions.peersState.discoveredServices = {QStringLiteral("Mac.local,Anna,0")};
  EXPECT_TRUE(view->performDragOperation({QStringLiteral("/tmp/a")}));
}

TEST_F(CustomViewTest, NoAlphaLeavesMouseInAndOutAloneButTheFlashStillRaises) {
  settings->set(settingkeys::noAlpha, true);
  build();
  EXPECT_DOUBLE_EQ(alpha(), 0.8);
  view->animateMouseInVortex();
  clock.advance(200);
  EXPECT_DOUBLE_EQ(alpha(), 0.8);
  view->flashIcon();
  clock.advance(100);
  EXPECT_DOUBLE_EQ(alpha(), 1.0);
  // Without noAlpha the fade would be over by now. Here the mouse-out leaves the window alone, so
  // it stays at the flash's 1.0.
  clock.advance(1500);
  EXPECT_DOUBLE_EQ(alpha(), 1.0);
}

TEST_F(CustomViewTest, MouseInRisesInFifthsAndTheGlowPollsTheProgress) {
  build();
  view->animateMouseInVortex();
  // One mouse-in tick is 20 ms and adds a fifth, so frame 1 gives 0.2.
  clock.advance(20);
  EXPECT_NEAR(alpha(), 0.2, 1e-9);
  clock.advance(7 * 20);
  EXPECT_NEAR(alpha(), 1.0, 1e-9);  // 0.2 * 8, clamped
  EXPECT_EQ(view->theFrame(), 8);
  view->animateVortex();
  // The glow polls each 100 ms, hence five calls.
  clock.advance(500);
  EXPECT_EQ(host.count("updateTransferDoneStatus"), 5);
  view->stopVortexAnimationTimer();
  EXPECT_FALSE(view->glowRunning());
  EXPECT_FALSE(view->isActive());
}

TEST_F(CustomViewTest, FadeOutNowWithTimeoutOnlyFromFullAlpha) {
  build();
  window.setAlpha(0.8);
  view->fadeOutDropZoneNowWithTimeout();
  EXPECT_FALSE(view->closeNowTimerRunning());
  window.setAlpha(1.0);
  view->fadeOutDropZoneNowWithTimeout();
  EXPECT_TRUE(view->closeNowTimerRunning());
  clock.advance(3000);
  EXPECT_FALSE(view->closeNowTimerRunning());
  // After the 3 s wait the mouse-out fade needs its seven ticks of 100 ms to get back to rest.
  clock.advance(700);
  EXPECT_NEAR(alpha(), 0.2, 1e-9);
}

TEST_F(CustomViewTest, CloseTimerFadesTheListOutAfterADragLeaves) {
  build();
  window.setAlpha(0.8);
  view->draggingExited();
  EXPECT_EQ(actions.count("scheduleDesktopOverlayDismiss"), 1);
  // A transfer postpones it.
  actions.transferState.transferInProgress = true;
  clock.advance(10'000);
  EXPECT_EQ(host.count("fadeOut"), 0);
  actions.transferState.transferInProgress = false;
  clock.advance(10'000);
  EXPECT_EQ(host.count("fadeOut"), 1);
  // The host's fadeOut is merely recorded, so the return to 0.2 is the view's own fade.
  clock.advance(1000);
  EXPECT_NEAR(alpha(), 0.2, 1e-9);
}

TEST_F(CustomViewTest, DragEnteringAndDropsByTheNumberOfDestinations) {
  build();
  actions.uiState.inProgress = false;
  actions.peersState.discoveredServices = {QStringLiteral("Mac.local,Anna,0")};
  view->draggingEntered(Qt::CopyAction | Qt::MoveAction);
  // Exactly one destination: not raised to 0.8.
  EXPECT_NEAR(alpha(), 0.2, 1e-9);
  EXPECT_EQ(actions.count("cancelScheduledDesktopOverlayDismiss"), 1);
  EXPECT_EQ(host.count("startFadeInAnimationTimer"), 1);
  EXPECT_TRUE(view->performDragOperation({QStringLiteral("/tmp/a")}));

  actions.peersState.discoveredServices.append(QStringLiteral("iMac.local,Bea,0"));
  actions.transferState.transferInProgress = true;
  view->draggingEntered(Qt::CopyAction);
  EXPECT_NEAR(alpha(), 0.8, 1e-9);
  EXPECT_TRUE(actions.sendState.preserveResourceForks);
  EXPECT_EQ(host.count("showTooltipMessage"), 1);
  // Still one: entering during a transfer shows the tooltip and does not start another fade-in.
  EXPECT_EQ(host.count("startFadeInAnimationTimer"), 1);
  EXPECT_FALSE(view->performDragOperation({QStringLiteral("/tmp/a")}));
  EXPECT_EQ(host.count("showDragOverDestinationFAQ"), 1);

  actions.peersState.discoveredServices.clear();
  EXPECT_FALSE(view->performDragOperation({QStringLiteral("/tmp/a")}));
  EXPECT_EQ(host.count("showNoDestinationsAlert"), 1);
}

}  // namespace
}  // namespace flicklet::test
