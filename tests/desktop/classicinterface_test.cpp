/*
 * Builds the classic interface over fake actions, a fake clock and scripted alerts, and checks
 * what reaches its windows and status item. Changes come in by two routes: calls on the interface
 * itself, and the transfer status model, whose changes show up in the drag view and the data
 * window. A test first sets the state that start-up reads, then calls build(), since ui is null
 * before that. Fades and animations run when the fake clock is advanced.
 */
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "desktop/classicinterface.h"
#include "desktop/classicwindows.h"
#include "desktop/customview.h"
#include "desktop/datawindow.h"
#include "desktop/destinationswindow.h"
#include "desktop/destinationtable.h"
#include "desktop/dragview.h"
#include "desktop/statusitem.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "platform/widgets/screencoordinates.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

class ClassicInterfaceTest : public ::testing::Test {
 protected:
  FakeDesktopActions actions;
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  TransferStatusModel status;
  // Declared last and so destroyed first, while the objects it was built from still exist.
  std::unique_ptr<ClassicInterface> ui;

  void build() {
    ui = std::make_unique<ClassicInterface>(actions, status, *settings, clock, alerts);
    ui->start();
  }
};

TEST_F(ClassicInterfaceTest, StartsAtTheResetPlaceAtRestingAlphaWithTheListHidden) {
  build();
  const QRectF zone = ui->dropZoneWindow().frameBottomLeft();
  const QRectF screen = ScreenCoordinates::mainScreenFrame();
  EXPECT_DOUBLE_EQ(zone.x(), 17);
  // The frame uses a bottom-left origin with y growing upwards, so the zone's lower edge lies 156
  // below the screen's upper edge: on a screen 600 high starting at 0, y is 444.
  EXPECT_DOUBLE_EQ(zone.y(), screen.y() + screen.height() - 156);
  EXPECT_TRUE(ui->dropZoneWindow().isVisible());
  EXPECT_NEAR(ui->dropZoneWindow().alpha(), 0.2, 1e-9);
  EXPECT_DOUBLE_EQ(ui->destinationsWindowOpacity(), 0.0);
  EXPECT_TRUE(ui->destinationsWindowContentHidden());
  EXPECT_TRUE(ui->dropZoneWindow().childWindows().contains(&ui->destinationsWindow()));
  EXPECT_FALSE(ui->statusItem().cancelCurrentTransferAction().isEnabled());
}

// Without a compositor translucent pixels show black: the drop zone is shaped
// to its ring (with the disc inside it, where drops land), so what shows is
// the ring and not a black square.
TEST_F(ClassicInterfaceTest, WithoutACompositorTheDropZoneIsShapedToItsRing) {
  // The override is static and outlasts the window, so it is set before build() and lifted again
  // at the end with nullopt.
  PanelWindow::setCompositorRunningForTesting(false);
  build();
  PanelWindow& zone = ui->dropZoneWindow();
  const QRegion shape = zone.mask();
  ASSERT_FALSE(shape.isEmpty());
  EXPECT_FALSE(shape.contains(QPoint(1, 1)));
  EXPECT_FALSE(shape.contains(QPoint(zone.width() - 2, zone.height() - 2)));
  // Drops inside the ring still reach the window.
  EXPECT_TRUE(shape.contains(QPoint(zone.width() / 2, zone.height() / 2)));
  EXPECT_TRUE(shape.contains(QPoint(30, zone.height() / 2)));
  // What the X server shows: the premultiplied colour inside the shape.
  const QImage image = zone.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (qEnvironmentVariableIsSet("FLICKLET_ARTIFACTS")) {
    image.save(qEnvironmentVariable("FLICKLET_ARTIFACTS") + "/dropzone_grab.png");
  }
  int shown = 0;
  int black = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!shape.contains(QPoint(x, y))) {
        continue;
      }
      ++shown;
      const QRgb c = image.pixel(x, y);
      // A pixel counts as black when its strongest channel is below 40 of 255. Premultiplied
      // colour is scaled by alpha, so white at alpha 30 reads as 30 and counts, just as it would
      // look on screen without a compositor.
      if (qMax(qRed(c), qMax(qGreen(c), qBlue(c))) < 40) {
        ++black;
      }
    }
  }
  // The lower bound keeps a nearly empty shape from passing the share below, which allows fewer
  // than one black pixel in ten: of 1000 shown, at most 99.
  ASSERT_GT(shown, 200);
  EXPECT_LT(black * 10, shown) << black << " of " << shown << " shown pixels are black";
  PanelWindow::setCompositorRunningForTesting(std::nullopt);
}

// A send fades the list as the data window comes up and then fills the data
// window's lines: they stay filled while the send runs.
TEST_F(ClassicInterfaceTest, TheSendLinesOutliveTheFadeThatStartsASend) {
  build();
  actions.transferState.transferInProgress = true;
  ui->showDataWindow();
  ui->fadeDropZone();
  status.setMessage(QStringLiteral("sending file:"));
  status.setFiles(QStringLiteral("report.pdf"));
  status.setPercentDone(QStringLiteral("0%"));
  // Three seconds run well past the list's fade, so a clearing tied to its end would show up here.
  clock.advance(3000);
  EXPECT_EQ(ui->dataWindow().message(), "sending file:");
  EXPECT_EQ(ui->dataWindow().files(), "report.pdf");
  EXPECT_EQ(ui->dataWindow().percentDone(), "0%");
}

TEST_F(ClassicInterfaceTest, FrameIsSavedAsCrosshairAndRestored) {
  build();
  ui->dropZoneWindow().setOriginBottomLeft(QPointF(300, 200));
  // Children move with the drop zone.
  const QPoint listBefore = ui->destinationsWindow().pos();
  ui->dropZoneWindow().setOriginBottomLeft(QPointF(310, 190));
  // From (300, 200) to (310, 190) is 10 right and 10 down. Widget positions count y downwards, so
  // the smaller y becomes +10.
  EXPECT_EQ(ui->destinationsWindow().pos(), listBefore + QPoint(10, 10));
  ui->saveDropZoneFrame(QStringLiteral("crosshair"));
  EXPECT_TRUE(
      settings->stringForKey(QStringLiteral("NSWindow Frame crosshair")).startsWith("310 190"));
  // The old interface goes first, so the new one can know the place from the saved setting alone.
  ui.reset();
  build();
  EXPECT_EQ(ui->dropZoneWindow().frameBottomLeft().topLeft(), QPointF(310, 190));
  ui->resetWindowLocation();
  EXPECT_DOUBLE_EQ(ui->dropZoneWindow().frameBottomLeft().x(), 17);
}

TEST_F(ClassicInterfaceTest, PortCallsReachTheirViews) {
  // Set before build(), because it changes the resting alpha at start-up from 0.2 to 0.8.
  settings->setBool(QStringLiteral("noAlpha"), true);
  build();
  EXPECT_NEAR(ui->dropZoneWindow().alpha(), 0.8, 1e-9);
  ui->setCancelMenuItemEnabled(true);
  EXPECT_TRUE(ui->statusItem().cancelCurrentTransferAction().isEnabled());
  ui->statusItem().cancelCurrentTransferAction().trigger();
  EXPECT_EQ(actions.count("cancelTransfer"), 1);

  status.showNegotiating();
  // The countdown doubles as a state: -2 while negotiating, -1 for no label, otherwise the number
  // in the label, so the text 33 gives 33.
  EXPECT_EQ(ui->dragView().countdown(), -2);
  status.clearLabel();
  EXPECT_EQ(ui->dragView().countdown(), -1);
  EXPECT_FALSE(ui->dragView().negotiatingTimerRunning());
  status.setLabel(QStringLiteral("33"));
  EXPECT_EQ(ui->dragView().countdown(), 33);

  // The icon follows the published phase; the archiving dots run in the
  // data window until stopped.
  ui->startArchiveAnimationTimer();
  status.setPhase(TransferPhase::Archiving);
  EXPECT_EQ(ui->dragView().menubarState(), 1);
  clock.advance(3000);
  EXPECT_EQ(ui->dataWindow().message(), QStringLiteral("archiving..."));
  ui->stopArchiveAnimationTimer();
  status.setPhase(TransferPhase::Idle);
  EXPECT_EQ(ui->dragView().menubarState(), 0);
  clock.advance(3000);
  EXPECT_EQ(ui->dataWindow().message(), QStringLiteral("archiving..."));

  actions.peersState.discoveredServices = {QStringLiteral("Mac.local,Anna,0"),
                                           QStringLiteral("iMac.local,Bea,1")};
  ui->reloadDestinationTables();
  EXPECT_EQ(ui->destinationsWindow().table().rowCount(), 2);
  ui->fadeInDestinationsWindowNow();
  EXPECT_DOUBLE_EQ(ui->destinationsWindowOpacity(), 1.0);
  ui->fadeOutNow();
  EXPECT_DOUBLE_EQ(ui->destinationsWindowOpacity(), 0.0);

  // Peer text stays plain text in the data window.
  ui->showDataWindow();
  status.setFiles(QStringLiteral("<b>x</b>.txt"));
  EXPECT_EQ(ui->dataWindow().files(), QStringLiteral("<b>x</b>.txt"));
}

TEST_F(ClassicInterfaceTest, HeldBackMessagesShareOneNotice) {
  build();
  const auto notices = [] {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      open +=
          widget->objectName() == QLatin1String("heldBackMessagesNotice") && widget->isVisible();
    }
    return open;
  };
  ui->showHeldBackMessagesNotice(1);
  ASSERT_NE(ui->heldBackMessagesNotice(), nullptr);
  EXPECT_EQ(ui->heldBackMessagesNotice()->text(), QStringLiteral("1 more message"));
  // Each further call rewrites the open box; 500 held-back messages must not become 500 windows.
  for (int count = 2; count <= 500; ++count) {
    ui->showHeldBackMessagesNotice(count);
  }
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(ui->heldBackMessagesNotice()->text(), QStringLiteral("500 more messages"));
  EXPECT_EQ(ui->heldBackMessagesNotice()->textFormat(), Qt::PlainText);

  ui->heldBackMessagesNotice()->accept();
  EXPECT_EQ(actions.count(QStringLiteral("heldBackMessagesNoticeClosed")), 1);
  // accept() closes the box but its deletion is posted for later. No event loop runs here, so the
  // deferred delete is sent by hand before the pointer is expected to be null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ui->heldBackMessagesNotice(), nullptr);
  ui->showHeldBackMessagesNotice(1);
  EXPECT_EQ(notices(), 1);
}

TEST_F(ClassicInterfaceTest, FloatingLevelFollowsTheSettingAndDrags) {
  build();
  EXPECT_EQ(ui->dropZoneWindow().level(), PanelLevel::Desktop);
  actions.transferState.FLActive = true;
  // The level is worked out when changeWindowLevel runs, and either reason is enough: the active
  // flag here, or the stored setting at the end while the flag is off.
  ui->changeWindowLevel();
  EXPECT_EQ(ui->dropZoneWindow().level(), PanelLevel::Floating);
  EXPECT_EQ(ui->destinationsWindow().level(), PanelLevel::Floating);
  // Changing a Qt window's flags hides it, so a level change has to leave the zone shown.
  EXPECT_TRUE(ui->dropZoneWindow().isVisible());
  actions.transferState.FLActive = false;
  ui->changeWindowLevel();
  EXPECT_EQ(ui->destinationsWindow().level(), PanelLevel::Desktop);
  settings->setBool(ClassicWindows::kFloatFLWindowKey, true);
  ui->changeWindowLevel();
  EXPECT_EQ(ui->dropZoneWindow().level(), PanelLevel::Floating);
}

}  // namespace
}  // namespace flicklet::test
