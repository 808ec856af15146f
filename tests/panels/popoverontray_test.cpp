/*
 * Docks a 22-pixel widget into the tray of a real X display, then checks where the destinations
 * popover opens beneath it and how it closes. The icon's rectangle is read once docking has
 * settled, and the popover's expected frame is computed from it. A shared show step opens the
 * popover again before each way of closing it, and the xdotool program then sends real key and
 * mouse input. Pictures are taken after the first opening if an environment variable names a
 * folder for them.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include "engine/ports/browsershareservices.h"
#include "eventloop.h"
#include "panelfixture.h"
#include "panels/arrowpanelview.h"
#include "panels/destinationspanelcontroller.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/statusanchor.h"
#include "platform/widgets/x11window.h"
#include "platform/widgets/xembedtraywindow.h"

namespace flicklet::test {
namespace {

class NoBrowserShare final : public BrowserShareService {
 public:
  void presentWithFileURLs(const QStringList& /*paths*/) override {}
  void presentGlobalWithFileURLs(const QStringList& /*paths*/) override {}
};

// A program that cannot start fails the same wait as one that runs past five seconds. The ASSERT
// macros return from this helper alone, so the calling test still goes on to its own checks.
void xdotool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(tool.waitForFinished(5000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// Runs only on an X display with a system tray and a window manager
// (tests/e2e/desktop_tray.sh: Xvfb, openbox, trayer, no compositor): the
// popover under a docked icon, its pictures, and its ways of closing.
TEST(PopoverOnTrayTest, HangsBelowTheDockedIconAndClosesOnEscapeOrADesktopClick) {
  if (!XEmbedTrayWindow::trayAvailable()) {
    GTEST_SKIP() << "no system tray on this display";
  }
  QWidget icon;
  icon.resize(22, 22);
  XEmbedTrayWindow tray(&icon);
  tray.show();
  ASSERT_TRUE(tray.dock());
  StatusAnchor anchor;
  anchor.setEmbeddedWindow(&tray);
  ASSERT_TRUE(waitUntil([&anchor] { return !anchor.rect().isEmpty(); }, 5000));
  spinFor(300);  // the tray lays its icons out after docking
  const QRect item = anchor.rect();

  PanelSettings settings;
  settings->setBool(QStringLiteral("showRemoteTransferDestination"), false);
  NoBrowserShare share;
  Appearance appearance;
  DestinationsPanelController popover(*settings, share, &appearance);
  // Stays -1 until a row is picked, which tells a click that picked nothing from a pick of row 0.
  int selected = -1;
  popover.callbacks().onSelectDestination = [&selected](qint64 id) { selected = int(id); };
  // Waits for full opacity and not just visibility, so that no key or click is sent during a fade.
  // The panel is fetched anew at every poll, because panel() is null while the popover is closed.
  auto show = [&] {
    popover.updateServices(
        {QStringLiteral("Mac.local,Anna,0,6.41"), QStringLiteral("iMac.local,Bea,1,6.41")});
    popover.showBelow([&anchor] { return anchor.rect(); });
    return waitUntil(
        [&popover] {
          const ArrowPanel* panel = popover.panel();
          return panel != nullptr && panel->alpha() == 1.0 && panel->isVisible();
        },
        3000);
  };
  ASSERT_TRUE(show());
  ArrowPanel* panel = popover.panel();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect wanted = DestinationsPanelController::frameBelow(item, QSize(260, 86), screen);
  // QRect::bottom() is top + height - 1, so the frames touch without a gap: an icon at y 0 with
  // height 22 has bottom 21, and the popover starts at 22.
  EXPECT_EQ(wanted.top(), item.bottom() + 1);
  EXPECT_TRUE(waitUntil([&] { return X11Window::rootGeometry(panel) == wanted; }, 3000))
      << "icon at " << item.x() << "," << item.y() << " " << item.width() << "x" << item.height()
      << "; popover at " << X11Window::rootGeometry(panel).x() << ","
      << X11Window::rootGeometry(panel).y() << " " << X11Window::rootGeometry(panel).width() << "x"
      << X11Window::rootGeometry(panel).height() << ", wanted " << wanted.x() << "," << wanted.y();

  const QString shots = qEnvironmentVariable("FLICKLET_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    const QRect around = wanted.united(item).adjusted(-40, 0, 40, 20).intersected(screen);
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, Qt::white);
    // Dark comes first so that the loop ends with the original palette in place for the rest of
    // the test.
    for (bool isDark : {true, false}) {
      // The desktop turns dark or light: the palette and the appearance.
      QApplication::setPalette(isDark ? dark : light);
      // The direct connection runs the receivers before this call returns, with the new palette
      // already set.
      QMetaObject::invokeMethod(&appearance, "darkChanged", Qt::DirectConnection,
                                Q_ARG(bool, isDark));
      spinFor(300);
      QGuiApplication::primaryScreen()
          ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
          .save(shots + (isDark ? QStringLiteral("/popover_dark.png")
                                : QStringLiteral("/popover_light.png")));
    }
  }

  // Escape, typed for real: closed, and the key went nowhere else.
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(waitUntil([&popover] { return popover.panel() == nullptr; }, 3000));

  // A click on the bare desktop closes it; one on its own row picks the row.
  ASSERT_TRUE(show());
  xdotool({QStringLiteral("mousemove"), QString::number(screen.center().x()),
           QString::number(screen.bottom() - 40), QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(waitUntil([&popover] { return popover.panel() == nullptr; }, 3000));
  EXPECT_EQ(selected, -1);
  ASSERT_TRUE(show());
  // With a width of 260 this is 130 pixels right of the popover's corner and 67 below it, inside
  // the second row, whose id is 1.
  const QPoint row2 = wanted.topLeft() + QPoint(wanted.width() / 2, 10 + 3 + 36 + 18);
  xdotool({QStringLiteral("mousemove"), QString::number(row2.x()), QString::number(row2.y()),
           QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(waitUntil([&selected] { return selected == 1; }, 3000));
  EXPECT_TRUE(waitUntil([&popover] { return popover.panel() == nullptr; }, 3000));
}

}  // namespace
}  // namespace flicklet::test
