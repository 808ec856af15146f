/*
 * Drives the tray menu's information entries, the credits window, the notification alert and the
 * data window's text lines through real widgets, with recording doubles where the program would
 * reach the outside. The fixture wires an InformationWindows to a real StatusItem through hooks. A
 * test first calls addMenuItems, because trigger() finds an entry by its title in the finished
 * menu, and then checks what the doubles, the settings and the counters hold. Alert answers are
 * queued before the action that raises the alert. The free-standing tests build their own objects
 * and share nothing with the fixture.
 */
#include <QAction>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

#include "desktop/classicinterface.h"
#include "desktop/datawindowfields.h"
#include "desktop/dragview.h"
#include "desktop/informationwindows.h"
#include "desktop/notificationpermissionalert.h"
#include "desktop/statusitem.h"
#include "desktop/statusmenu.h"
#include "engine/ports/transferstatus.h"
#include "eventloop.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "platform/linkopener.h"
#include "platform/settingskeys.h"
#include "platform/speechsynthesizer.h"
#include "recordingusernotifier.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

// Opens what the program's opener would (web and mail links only), and
// records it.
class RecordingLinkOpener final : public LinkOpener {
 public:
  bool openLink(const QUrl& url) override {
    if (!isOpenableLink(url)) {
      // Kept apart from opened, so that a test can show no entry even tried a link the filter
      // turns away.
      refused << url;
      return false;
    }
    opened << url;
    return true;
  }
  QList<QUrl> opened;
  QList<QUrl> refused;
};

class RecordingSpeech final : public SpeechSynthesizer {
 public:
  bool speak(const QString& text) override {
    spoken << text;
    return true;
  }
  QStringList spoken;
};

// Searches breadth first: submenus are appended to the list while it is walked, which is why the
// loop goes by index and not by iterator. An action that opens a submenu is only descended into
// and never returned, even if its text matches. With equal titles the one nearest the top wins,
// and nullptr means there is none.
QAction* actionTitled(QMenu& menu, const QString& title) {
  QList<QMenu*> menus{&menu};
  for (qsizetype i = 0; i < menus.size(); ++i) {
    for (QAction* action : menus.at(i)->actions()) {
      if (action->menu() != nullptr) {
        menus.append(action->menu());
      } else if (action->text() == title) {
        return action;
      }
    }
  }
  return nullptr;
}

// The real status item over its icon view, its collapse driven through the
// menu entries.
class InformationWindowsTest : public ::testing::Test {
 protected:
  // The lambdas capture the fixture and read its members only when called. Each counter goes up by
  // one per call, so a test can tell a repeated call from a single one.
  InformationWindows::Hooks hooks() {
    InformationWindows::Hooks h;
    h.statusItemCollapsed = [this] { return item.isCollapsed(); };
    h.setStatusItemCollapsed = [this](bool collapsed) { item.setCollapsed(collapsed); };
    h.turnOff = [this] { ++turnedOff; };
    h.showTroubleshootingWindow = [this] { ++troubleshooting; };
    return h;
  }
  void trigger(const QString& title) {
    QAction* action = actionTitled(item.theMenu(), title);
    // ASSERT_NE leaves only this helper. The test that called it goes on, marked as failed.
    ASSERT_NE(action, nullptr) << title.toStdString();
    action->trigger();
  }

  // The order of these members matters: each is built from ones above it, and information comes
  // last because it takes the settings, alerts, links, speech and hooks. Destruction runs the
  // other way, so information goes before the item its hooks refer to.
  FakeDesktopActions actions;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  TempSettings settings;
  DragView dragView{actions, clock, alerts};
  StatusItem item{dragView, actions, clock};
  RecordingLinkOpener links;
  RecordingSpeech speech;
  int turnedOff = 0;
  int troubleshooting = 0;
  InformationWindows information{*settings, alerts, links, speech, hooks()};
};

// The icon's total opacity, a measure of how strongly it is drawn.
qint64 inkOf(const QImage& icon) {
  // In this format alpha is 0 to 255 for each pixel, so a fully opaque 10 by 10 image sums to
  // 25500 and an empty one to 0.
  const QImage image = icon.convertToFormat(QImage::Format_ARGB32);
  qint64 ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ink += image.pixelColor(x, y).alpha();
    }
  }
  return ink;
}

TEST_F(InformationWindowsTest, CollapseAsksFirstDrawsTheIconFaintAndKeepsItsMenu) {
  information.addMenuItems(item.statusMenu());
  QMenu* const menu = &item.theMenu();
  const qint64 fullInk = inkOf(dragView.renderIcon());
  ASSERT_GT(fullInk, 0);

  alerts.queueButton(QStringLiteral("No"));
  trigger(QStringLiteral("Collapse Tray Icon"));
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts.last().title, InformationWindows::kCollapseTitle);
  EXPECT_EQ(alerts.last().buttons, (QStringList{"Yes", "No"}));
  EXPECT_FALSE(item.isCollapsed());
  // The key must be absent, not just false: a refusal writes nothing to the store.
  EXPECT_FALSE(settings->contains(settingkeys::collapseMenu));

  alerts.queueButton(QStringLiteral("Yes"));
  trigger(QStringLiteral("Collapse Tray Icon"));
  EXPECT_TRUE(item.isCollapsed());
  EXPECT_TRUE(settings->value(settingkeys::collapseMenu));
  const qint64 faintInk = inkOf(dragView.renderIcon());
  EXPECT_GT(faintInk, 0);  // still there to click
  // Faint means less than half the ink: with a full sum of 10000, 4999 passes and 5000 fails.
  EXPECT_LT(faintInk, fullInk / 2);
  // The same menu, still opened by a click on the icon.
  EXPECT_EQ(&item.theMenu(), menu);
  dragView.show();
  // The signal stands in for a click on the icon. The menu may open only once events are
  // processed, hence the wait.
  emit dragView.statusMenuRequested();
  EXPECT_TRUE(waitUntil([menu] { return menu->isVisible(); }, 2000));
  menu->hide();

  // Expanding asks nothing.
  trigger(QStringLiteral("Expand Tray Icon"));
  // Still the two alerts from the No and Yes rounds above.
  EXPECT_EQ(alerts.count(), 2);
  EXPECT_FALSE(item.isCollapsed());
  EXPECT_FALSE(settings->value(settingkeys::collapseMenu));
  // Expanding stores an explicit false and does not remove the key, unlike the refused collapse,
  // which left no key at all.
  EXPECT_TRUE(settings->contains(settingkeys::collapseMenu));
  EXPECT_EQ(inkOf(dragView.renderIcon()), fullInk);
  EXPECT_NE(actionTitled(item.theMenu(), QStringLiteral("Collapse Tray Icon")), nullptr);
}

// Start-up attaches the item as collapseMenu says, after the interface's own
// start showed it at full width.
TEST(StatusItemAttachTest, AStoredCollapseDrawsTheIconFaintAtStartUp) {
  FakeDesktopActions actions;
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  TransferStatusModel status;
  ClassicInterface ui(actions, status, *settings, clock, alerts);
  ui.start();
  EXPECT_FALSE(ui.statusItem().isCollapsed());
  ui.attachStatusItem(true);
  EXPECT_TRUE(ui.statusItem().isCollapsed());
  EXPECT_TRUE(ui.dragView().faint());
  // A second attach with false undoes the faint drawing, so the argument decides on each call and
  // not just on the first.
  ui.attachStatusItem(false);
  EXPECT_FALSE(ui.dragView().faint());
}

TEST_F(InformationWindowsTest, TheMakersEntriesOpenWebPagesOnly) {
  information.addMenuItems(item.statusMenu());
  information.addMenuItems(item.statusMenu());  // once
  int troubleshootingItems = 0;
  for (const QAction* action : item.theMenu().actions()) {
    // The comparison adds 1 or 0. Only the top level of the menu is counted here, while trigger()
    // also looks into submenus.
    troubleshootingItems += action->text() == QStringLiteral("Troubleshooting...");
  }
  EXPECT_EQ(troubleshootingItems, 1);

  const struct {
    const char* title;
    QUrl page;
  } entries[] = {
      {"Flicklet FAQ...", InformationWindows::kFAQPage},
      {"Watch the Demo...", InformationWindows::kDemoClipPage},
      {"Send Feedback...", InformationWindows::kFeedbackPage},
      {"Rate Flicklet...", InformationWindows::kRatingsPage},
      {"Flicklet for Your Phone...", InformationWindows::kPhoneAppPage},
      {"Skimmer by Orvanta...", InformationWindows::kCompanionAppPage},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.title);
    // Cleared for each entry, so that the comparison below demands exactly one page per trigger.
    links.opened.clear();
    trigger(QString::fromUtf8(entry.title));
    EXPECT_EQ(links.opened, QList<QUrl>{entry.page});
  }
  EXPECT_TRUE(links.refused.isEmpty());
  // Speech is not cleared between entries, so this shows that one phrase was spoken over all six.
  EXPECT_EQ(speech.spoken, QStringList{InformationWindows::kPhoneAppPhrase});

  trigger(QStringLiteral("Troubleshooting..."));
  trigger(QStringLiteral("Stop Publishing"));
  trigger(QStringLiteral("Stop Publishing"));
  EXPECT_EQ(troubleshooting, 1);
  EXPECT_EQ(turnedOff, 2);
}

TEST_F(InformationWindowsTest, CreditsWindowSpeaksAndCanBeOpenedAgainAfterClosing) {
  // The second round needs a new window, since the first was closed and its pointer went back to
  // null.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    information.showCreditsWindow();
    QWidget* window = information.creditsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Flicklet Credits"));
    EXPECT_EQ(window->size(), QSize(400, 200));
    information.closeCreditsWindow();
    // Closed, it goes; the pointer kept to it does not dangle.
    EXPECT_TRUE(waitUntil([this] { return information.creditsWindow() == nullptr; }, 2000));
    // Closing with no window open has to be harmless.
    information.closeCreditsWindow();
  }
  EXPECT_EQ(speech.spoken,
            (QStringList{InformationWindows::kSpokenCredit, InformationWindows::kSpokenCredit}));
}

TEST(NotificationPermissionAlertTest, AlertsOnlyWithoutAServerAndOpensSettingsOnRequest) {
  // A null answer means that no button is queued and no alert is expected. The settings opener may
  // run only in the last case, where its button is chosen.
  const struct {
    bool serverThere;
    const char* answer;
    bool alerted;
    bool settingsOpened;
  } cases[] = {
      {true, nullptr, false, false},
      {false, "Not Now", true, false},
      {false, "Open System Settings", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer != nullptr ? c.answer : "server");
    RecordingUserNotifier notifier;
    notifier.setAvailable(c.serverThere);
    ScriptedAlertPresenter alerts;
    if (c.answer != nullptr) {
      alerts.queueButton(QString::fromUtf8(c.answer));
    }
    int opened = 0;
    NotificationPermissionAlert permission(notifier, alerts, [&opened] {
      ++opened;
      return true;
    });
    permission.checkNotificationAuthAndPromptIfDenied();
    ASSERT_EQ(alerts.count(), c.alerted ? 1 : 0);
    if (c.alerted) {
      EXPECT_EQ(alerts.last().title, QStringLiteral("Notifications are turned off for Flicklet"));
      EXPECT_EQ(alerts.last().buttons, (QStringList{"Open System Settings", "Not Now"}));
      // The blank line shows that the text has more than one paragraph.
      EXPECT_TRUE(alerts.last().informativeText.contains(u"\n\n"));
    }
    EXPECT_EQ(opened, c.settingsOpened ? 1 : 0);
  }
}

TEST(DataWindowFieldsTest, LinesSetOnAnotherThreadReachTheStatusOnTheMainThread) {
  TransferStatusModel status;
  DataWindowFields fields(status);
  QList<std::pair<QString, bool>> seen;  // the line set, and whether on this thread
  // The direct connection runs the lambda on whichever thread emits the signal. A queued one would
  // run it on the receiver's thread, and the thread check would then hold even if the worker had
  // set the line itself.
  QObject::connect(
      &status, &TransferStatusModel::linesChanged, &status,
      [&seen](const DataWindowLines& lines, TransferStatusModel::Part part) {
        const QString text = part == TransferStatusModel::Part::Files ? lines.files : lines.message;
        seen.append({text, QThread::currentThread() == qApp->thread()});
      },
      Qt::DirectConnection);
  std::thread worker([&fields] {
    fields.setmyFilesField(QStringLiteral("Grüße.txt"));
    fields.setMessageboxField(QStringLiteral("receiving:"));
  });
  // After the join both setters have returned, but this thread has processed no events yet. An
  // empty list therefore proves that they only queued their work, and it can be read without a
  // race.
  worker.join();
  EXPECT_TRUE(seen.isEmpty());  // queued, not set on the worker
  ASSERT_TRUE(waitUntil([&seen] { return seen.size() == 2; }, 2000));
  // The order of the worker's calls is kept: the files line first, then the message.
  EXPECT_EQ(seen.at(0), std::make_pair(QStringLiteral("Grüße.txt"), true));
  EXPECT_EQ(seen.at(1), std::make_pair(QStringLiteral("receiving:"), true));
  EXPECT_EQ(status.lines().files, QStringLiteral("Grüße.txt"));
  EXPECT_EQ(status.lines().message, QStringLiteral("receiving:"));
}

}  // namespace
}  // namespace flicklet::test
