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
#include "platform/widgets/panelwindow.h"
#include "platform/widgets/x11window.h"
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
  TransferStatusModel status;
  ClassicInterface ui(actions, status, *settings, clock, alerts);
  ui.start();
  ASSERT_TRUE(ui.statusItem().isEmbedded());
  XEmbedTrayWindow* tray = ui.statusItem().embeddedWindow();
  EXPECT_TRUE(waitUntil([tray] { return tray->isDocked(); }, 5000));
  EXPECT_TRUE(waitUntil([tray] { return tray->isVisible(); }, 2000));
  // Docked, the icon lies inside trayer's strip at the screen's top right
  // (200 x 24), not at the offset the tray gave it inside its own window.
  const QRect item = ui.statusItem().statusItemRect();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_FALSE(item.isEmpty());
  EXPECT_TRUE(QRect(screen.right() - 199, 0, 200, 24).contains(item))
      << item.x() << "," << item.y() << " " << item.width() << "x" << item.height();
  const QString shots = qEnvironmentVariable("FLICKLET_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    // The tray with the icon, and the drop zone near the screen's top left.
    ui.dragView().flashSuccessIndicator();
    clock.advance(26 * DragView::kTickInterval.count());
    spinFor(500);
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots +
                                                         QStringLiteral("/desktop_tray.png"));
    // The classic list beside the drop zone, with a peer of each state.
    actions.peersState.discoveredServices = {QStringLiteral("Mac.local,Anna,0,1.50"),
                                             QStringLiteral("iMac.local,Bea,1,1.50")};
    ui.reloadDestinationTables();
    ui.fadeInDestinationsWindowNow();
    spinFor(500);
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots +
                                                         QStringLiteral("/desktop_list.png"));
  }
}

// Needs a window manager (the same e2e run): the drop zone's window state.
TEST(XEmbedTrayTest, DropZoneIsStickyAndJustAboveTheDesktopUntilItFloats) {
  if (!XEmbedTrayWindow::trayAvailable()) {
    GTEST_SKIP() << "no system tray (and window manager) on this display";
  }
  FakeDesktopActions actions;
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  TransferStatusModel status;
  ClassicInterface ui(actions, status, *settings, clock, alerts);
  ui.start();
  PanelWindow& zone = ui.dropZoneWindow();
  auto state = [&zone] { return X11Window::netWmState(&zone); };
  // Sticky, or on every desktop where the window manager has no sticky state.
  auto onAllDesktops = [&zone] {
    return X11Window::netWmState(&zone).contains("_NET_WM_STATE_STICKY") ||
           X11Window::netWmDesktop(&zone) == 0xFFFFFFFFLL;
  };
  EXPECT_TRUE(waitUntil(
      [&] {
        const QList<QByteArray> s = state();
        return onAllDesktops() && s.contains("_NET_WM_STATE_BELOW");
      },
      3000))
      << state().join(' ').constData() << " desktop " << X11Window::netWmDesktop(&zone)
      << " visible " << zone.isVisible();
  settings->setBool(QStringLiteral("floatFLWindow"), true);
  ui.changeWindowLevel();
  EXPECT_TRUE(waitUntil(
      [&] {
        const QList<QByteArray> s = state();
        return onAllDesktops() && s.contains("_NET_WM_STATE_ABOVE");
      },
      3000))
      << state().join(' ').constData() << " desktop " << X11Window::netWmDesktop(&zone)
      << " visible " << zone.isVisible();
}

}  // namespace
}  // namespace flicklet::test
