/*
 * Covers the first-run welcome: its window, the callout that points at the drop zone, the
 * explanation alerts and the custom drop zone images. Closing the welcome window shows the callout
 * and starts a ten-second timer on a fake clock. When that runs out, or a fade-out is asked for,
 * the callout goes and a setting records that the welcome is over; hiding the callout leaves the
 * setting alone. A second fixture moves the data folder into a temporary directory, where images
 * are really written and read back.
 */
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/desktopactions.h"
#include "desktop/welcomewindow.h"
#include "engine/workspace.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "recordingservices.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

// Notes the paths it is asked to reveal instead of opening anything on the desktop.
class RevealRecorder final : public Workspace {
 public:
  void revealItem(const QString& absolutePath) override { revealed << absolutePath; }
  QStringList revealed;
};

class WelcomeWindowTest : public ::testing::Test {
 protected:
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  RevealRecorder workspace;
  RecordingDesktop dropZone;
  PanelWindow dropZoneWindow{PanelRole::DropZone};
  QWidget* ring = nullptr;
  // Created in SetUp because it needs the ring, which does not exist while members are
  // initialised. Its place below the objects it is given means it is destroyed before them.
  std::unique_ptr<WelcomeWindow> welcome;
  QStringList hooksCalled;

  void SetUp() override {
    // Away from the screen's corner, so the callout's place tells.
    dropZoneWindow.setGeometry(300, 200, 140, 120);
    // Owned by the drop zone window as its Qt child, so nothing here deletes it.
    ring = new QWidget(&dropZoneWindow);
    ring->setGeometry(20, 10, 100, 100);
    dropZoneWindow.show();
    WelcomeWindow::Hooks hooks;
    hooks.activateApplication = [this] { hooksCalled << "activate"; };
    welcome = std::make_unique<WelcomeWindow>(dropZoneWindow, *ring, dropZone, *settings, clock,
                                              alerts, workspace, hooks);
  }

  // The callout pointer is null while there is none, so it is tested before use.
  bool calloutShown() const { return welcome->callout() && welcome->callout()->isVisible(); }
  bool welcomeEnded() { return settings->value(settingkeys::welcomeWindowShown); }
};

TEST_F(WelcomeWindowTest, FirstRunCalloutPointsAtTheDropZoneForTenSecondsThenEndsTheWelcome) {
  welcome->showWelcomeWindow();
  ASSERT_TRUE(welcome->window().isVisible());
  const QRect screen = dropZoneWindow.screen()->availableGeometry();
  // Integer centres are rounded, so a distance of up to 4 pixels, x and y added together, still
  // counts as centred.
  EXPECT_LE((welcome->window().frameGeometry().center() - screen.center()).manhattanLength(), 4);
  EXPECT_FALSE(calloutShown());

  welcome->closeWindow();
  EXPECT_FALSE(welcome->window().isVisible());
  ASSERT_TRUE(calloutShown());
  // The ring's centre (300 + 20 + 50, 200 + 10 + 50) moved 7 to the right.
  EXPECT_EQ(welcome->callout()->tip(), QPointF(377, 260));
  EXPECT_TRUE(dropZoneWindow.childWindows().contains(welcome->callout()));
  EXPECT_EQ(welcome->callout()->text(), WelcomeWindow::kCalloutText);

  // Two steps bracket the limit: at 9.9 s the callout is still up, and the last 0.1 s takes it
  // away.
  clock.advance(9'900);
  EXPECT_TRUE(calloutShown());
  EXPECT_FALSE(welcomeEnded());
  clock.advance(100);
  EXPECT_FALSE(calloutShown());
  EXPECT_TRUE(welcomeEnded());
  EXPECT_EQ(clock.activeTimerCount(), 0);

  // The same window as help later: the drop zone is put back, and closing
  // it leaves no callout and no timer behind.
  welcome->showHelpWindow();
  EXPECT_TRUE(welcome->window().isVisible());
  EXPECT_EQ(dropZone.count("resetWindowLocation"), 1);
  EXPECT_EQ(hooksCalled, QStringList{"activate"});
  welcome->window().close();
  EXPECT_FALSE(calloutShown());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(WelcomeWindowTest, ASecondCloseReplacesTheFadeOutTimer) {
  welcome->showWelcomeWindow();
  welcome->closeWindow();
  clock.advance(6'000);
  // Closed again (the title bar's close box this time) before the 10 s ran.
  welcome->showWelcomeWindow();
  welcome->window().close();
  // One timer means the second close replaced the first. The first close at 0 s would have ended
  // the welcome at 10 s; the second, at 6 s, moves the end to 16 s. The checks below look at 10 s
  // and 16 s.
  EXPECT_EQ(clock.activeTimerCount(), 1);
  EXPECT_EQ(dropZoneWindow.childWindows().size(), 1);
  // The first close's 10 s are over: the callout stays for the second's.
  clock.advance(4'000);
  EXPECT_TRUE(calloutShown());
  EXPECT_FALSE(welcomeEnded());
  clock.advance(6'000);
  EXPECT_FALSE(calloutShown());
  EXPECT_TRUE(welcomeEnded());
}

TEST_F(WelcomeWindowTest, TheFirstDragEndsTheWelcomeAtOnce) {
  welcome->showWelcomeWindow();
  welcome->closeWindow();
  ASSERT_TRUE(calloutShown());
  // Called with the timer still pending and the clock standing still, so it must do the whole
  // ending itself: remove the callout, store the setting and stop the timer.
  welcome->fadeOutWelcomeWindow();
  EXPECT_FALSE(calloutShown());
  EXPECT_TRUE(welcomeEnded());
  EXPECT_FALSE(welcome->fadeOutTimerRunning());
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_TRUE(dropZoneWindow.childWindows().isEmpty());
}

TEST_F(WelcomeWindowTest, OneCalloutAtATimeAndANewOneAfterHiding) {
  welcome->showWelcomeCallout();
  // A click on the drop zone or the status menu opening hides it.
  ControllerDesktopActions actions;
  // Goes through the actions object to show that its hide call reaches this welcome window.
  actions.setWelcomeWindow(welcome.get());
  actions.hideWelcomeWindow();
  EXPECT_EQ(welcome->callout(), nullptr);
  EXPECT_FALSE(welcomeEnded());

  welcome->showWelcomeCallout();
  // Kept to compare addresses: a second show must leave the same callout in place, not build
  // another.
  const WelcomeCallout* first = welcome->callout();
  welcome->showWelcomeCallout();
  EXPECT_EQ(welcome->callout(), first);
  EXPECT_EQ(dropZoneWindow.childWindows().size(), 1);
  welcome->hideWelcomeWindow();
  EXPECT_EQ(welcome->callout(), nullptr);
  EXPECT_TRUE(dropZoneWindow.childWindows().isEmpty());
  // Hiding with nothing shown must do nothing, and the next show must still work.
  welcome->hideWelcomeWindow();
  welcome->showWelcomeCallout();
  EXPECT_TRUE(calloutShown());
}

TEST_F(WelcomeWindowTest, TheCalloutStaysOnTheScreenOfADropZoneAtItsEdge) {
  const QRect screen = dropZoneWindow.screen()->availableGeometry();
  // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919 with the
  // 140 wide drop zone, x is 1780 and the window ends exactly at 1919.
  for (const int x : {screen.left(), screen.right() + 1 - dropZoneWindow.width()}) {
    dropZoneWindow.move(x, screen.top());
    welcome->showWelcomeCallout();
    const WelcomeCallout& callout = *welcome->callout();
    EXPECT_TRUE(screen.contains(callout.geometry())) << x;
    // The tip keeps its place relative to the ring at both edges, 77 to the right of and 60 below
    // the window's corner, even though the callout has to fit on the screen each time.
    EXPECT_EQ(callout.tip(), QPointF(x + 20 + 50 + 7, screen.top() + 10 + 50)) << x;
    EXPECT_EQ(callout.pos().y(), screen.top() + 60) << x;
    // Without this the second round would find the first callout still up, and showing again keeps
    // an existing one.
    welcome->hideWelcomeWindow();
  }
}

TEST_F(WelcomeWindowTest, ExplanationAlertsReadExactly) {
  const QString hostNames =
      "Normally, Flicklet uses your machine's local IP number as your network address.  This works "
      "fine for transfers on your local network.  In order for Flicklet users beyond your local "
      "network to reach your machine, however, you will need to specify a custom host name or IP "
      "address that identifies your machine on the greater internet.\n\nN.B. you will need to "
      "restart Flicklet for the new host name to take effect.";
  const QString destinations =
      "Normally, Flicklet advertises your machine using your user name.  Change this setting to "
      "customize how you appear to other Flicklet users on your network.\n\nN.B. you will need to "
      "restart Flicklet for the new destination name to take effect.";
  // Each row pairs a member function with the alert it must raise, so one loop can call them all.
  const struct {
    void (WelcomeWindow::*show)();
    QString title;
    QString text;
  } cases[] = {
      {&WelcomeWindow::showFAQ_CustomName, "Custom Host Names", hostNames},
      {&WelcomeWindow::showFAQ_CustomDestination, "Custom Destinations", destinations},
      {&WelcomeWindow::showFAQ_ShowOnAllSpaces, "Custom Destinations", destinations},
  };
  for (const auto& c : cases) {
    // Forgets the previous row's alert, so the count of 1 holds for this row alone.
    alerts.clear();
    (welcome.get()->*c.show)();
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.last().style, AlertStyle::Informational);
    EXPECT_EQ(alerts.last().title, c.title);
    EXPECT_EQ(alerts.last().informativeText, c.text);
    EXPECT_EQ(alerts.last().buttons, QStringList{"OK"});
  }
}

class CustomDropZoneTest : public WelcomeWindowTest {
 protected:
  QTemporaryDir data;
  QByteArray savedDataHome;
  QString folder;

  void SetUp() override {
    WelcomeWindowTest::SetUp();
    savedDataHome = qgetenv("XDG_DATA_HOME");
    // The welcome window is already built by now, so these tests rely on the folder being looked
    // up when it is needed and not at construction.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    folder = data.path() + "/Flicklet";
  }
  // The variable belongs to the whole process and would otherwise lead later tests to a deleted
  // directory. If it was unset before, it comes back empty, which the XDG rules treat alike.
  void TearDown() override { qputenv("XDG_DATA_HOME", savedDataHome); }

  // An unreadable file gives an empty digest, so two missing files would compare equal; the tests
  // also check that the files they expect exist.
  static QByteArray digest(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
  }
};

TEST_F(CustomDropZoneTest, YesMakesTheFolderWithBothImagesOpensItAndAsksForARestart) {
  // The answer has to be queued first, because the question is put and answered inside the call
  // below.
  alerts.queueButton("Yes");
  welcome->warnAboutCustomDropZone(true);
  ASSERT_EQ(alerts.count(), 2);
  const AlertRequest question = alerts.requests().at(0);
  EXPECT_EQ(question.title,
            "To use a custom dropzone, you will need to replace the images in the Flicklet data "
            "folder with PNGs of your choosing (max size: 80x80 pixels).  \n\nMake sure you rename "
            "your custom images to be custom_active.png and custom_inactive.png respectively.  "
            "Both images can be identical, but there must be two files.");
  EXPECT_EQ(question.informativeText, "Would you like to do this now?");
  EXPECT_EQ(question.buttons, (QStringList{"No", "Yes"}));
  EXPECT_EQ(alerts.last().title,
            "Restart Flicklet after you have replaced these images to see the new dropzone.");
  EXPECT_EQ(alerts.last().buttons, QStringList{"OK"});

  for (const QString name : {"custom_active.png", "custom_inactive.png"}) {
    QImageReader reader(folder + "/" + name);
    EXPECT_EQ(reader.format(), "png") << qPrintable(name);
    const QSize size = reader.size();
    // The validity check matters: an unreadable image reports -1 by -1, which would pass both
    // upper limits.
    EXPECT_TRUE(size.isValid() && size.width() <= 80 && size.height() <= 80) << qPrintable(name);
  }
  EXPECT_NE(digest(folder + "/custom_active.png"), digest(folder + "/custom_inactive.png"));
  ASSERT_EQ(workspace.revealed.size(), 1);
  // The revealed path is an item inside the folder, so its parent is what gets compared.
  EXPECT_EQ(QFileInfo(workspace.revealed.first()).absolutePath(), folder);
}

TEST_F(CustomDropZoneTest, AUsersOwnImageIsKeptAndOnlyTheMissingOneWritten) {
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile mine(folder + "/custom_active.png");
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  // Deliberately not an image, so any step that replaced or converted the file would change its
  // digest.
  mine.write("my own picture, not a png at all");
  // Closing writes out the buffered bytes; a digest taken earlier could miss them.
  mine.close();
  const QByteArray before = digest(mine.fileName());

  alerts.queueButton("Yes");
  welcome->warnAboutCustomDropZone(true);
  EXPECT_EQ(digest(mine.fileName()), before);
  EXPECT_TRUE(QFileInfo::exists(folder + "/custom_inactive.png"));
  const QByteArray inactive = digest(folder + "/custom_inactive.png");

  // Accepted again with both present: nothing is written, the folder opens.
  alerts.queueButton("Yes");
  welcome->warnAboutCustomDropZone(true);
  EXPECT_EQ(digest(mine.fileName()), before);
  EXPECT_EQ(digest(folder + "/custom_inactive.png"), inactive);
  EXPECT_EQ(workspace.revealed.size(), 2);
  // The restart note appears after each Yes, including the second one, which wrote no file.
  EXPECT_EQ(alerts.titles().count(WelcomeWindow::kRestartForCustomDropZone), 2);
}

TEST_F(CustomDropZoneTest, NoOrTurningOffLeavesEverythingAlone) {
  welcome->warnAboutCustomDropZone(false);
  EXPECT_EQ(alerts.count(), 0);
  alerts.queueButton("No");
  welcome->warnAboutCustomDropZone(true);
  // Only the question was shown: after No there is no restart note, and the folder is not even
  // created.
  EXPECT_EQ(alerts.count(), 1);
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(workspace.revealed.isEmpty());
}

TEST_F(CustomDropZoneTest, ThePreferencesCheckboxStoresTheChoiceAndAsksOnlyWhenTurnedOn) {
  QWidget prefs;
  auto* layout = new QVBoxLayout(&prefs);
  layout->addWidget(new QPushButton("Save", &prefs));
  welcome->addPreferenceControls(prefs);
  auto* box = prefs.findChild<QCheckBox*>("customDropzoneCheckbox");
  ASSERT_NE(box, nullptr);
  // Above the window's last row.
  EXPECT_EQ(layout->indexOf(box->parentWidget()), 0);
  alerts.queueButton("No");
  box->click();
  // Answering No declines the image setup only; the choice itself stays stored as on.
  EXPECT_TRUE(settings->value(settingkeys::customDropzone));
  EXPECT_EQ(alerts.count(), 1);
  // No answer is queued for this click, since turning the option off must not ask anything.
  box->click();
  EXPECT_FALSE(settings->value(settingkeys::customDropzone));
  EXPECT_EQ(alerts.count(), 1);
}

}  // namespace
}  // namespace flicklet::test
