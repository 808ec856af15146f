#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include "desktop/classicinterface.h"
#include "desktop/dragview.h"
#include "desktop/statusitem.h"
#include "eventloop.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "platform/widgets/xembedtraywindow.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

// Runs only on an X display with a system tray (tests/e2e/desktop_tray.sh
// provides Xvfb, a window manager and trayer).
TEST(XEmbedTrayTest, StatusItemDocksIntoTheTrayAndHostsTheIconView) {
  if (!XEmbedTrayWindow::trayAvailable()) {
    GTEST_SKIP() << "no system tray on this display";
  }
  FakeDesktopActions actions;
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  ClassicInterface ui(actions, *settings, clock, alerts);
  ui.start();
  ASSERT_TRUE(ui.statusItem().isEmbedded());
  XEmbedTrayWindow* tray = ui.statusItem().embeddedWindow();
  EXPECT_TRUE(waitUntil([tray] { return tray->isDocked(); }, 5000));
  EXPECT_TRUE(waitUntil([tray] { return tray->isVisible(); }, 2000));
  const QString shots = qEnvironmentVariable("FLICKLET_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    // The tray with the icon, and the drop zone near the screen's top left.
    ui.dragView().flashSuccessIndicator();
    spinFor(500);
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots +
                                                         QStringLiteral("/desktop_tray.png"));
  }
}

}  // namespace
}  // namespace flicklet::test
