/*
 * Drives a menu of recent file transfers through a real QMenu and compares the whole menu as a
 * list of strings. The fixture joins the menu, a temporary settings store and a callback that
 * appends each title it is handed to a list. Tests add or restore entries, read the menu back
 * flattened, and trigger items to see what reaches the callback or the settings.
 */
#include <QAction>
#include <QMenu>
#include <QThread>

#include <gtest/gtest.h>

#include "desktop/recenttransfersmenu.h"
#include "eventloop.h"
#include "fakeactions.h"

namespace flicklet::test {
namespace {

// "-" for a separator, "(x)" around a disabled item's text.
QStringList titles(const QMenu& menu) {
  QStringList result;
  for (const QAction* action : menu.actions()) {
    result << (action->isSeparator() ? QStringLiteral("-")
               : action->isEnabled() ? action->text()
                                     : "(" + action->text() + ")");
  }
  return result;
}

class RecentTransfersMenuTest : public ::testing::Test {
 protected:
  QMenu menu;
  TempSettings settings;
  QStringList revealed;
  // Must stay below the menu and the settings, because members are initialised in the order they
  // are declared.
  RecentTransfersMenu recent{menu, *settings, [this](const QString& title) { revealed << title; }};
};

TEST_F(RecentTransfersMenuTest, NewestFirstARepeatMovesUpAndClearListEmptiesIt) {
  EXPECT_EQ(titles(menu), QStringList{"(no recent files)"});
  recent.addToRecentTransfers("/home/ann/a.txt", true);
  recent.addToRecentTransfers("b.txt", false);
  EXPECT_EQ(titles(menu), (QStringList{"↓ b.txt", "↑ a.txt", "-", "Clear List"}));
  // Matches the entry made from /home/ann/a.txt, which is listed by its file name alone, so that
  // one moves up.
  recent.addToRecentTransfers("a.txt", true);
  recent.addToRecentTransfers("a.txt", false);  // the other arrow: its own item
  recent.addToRecentTransfers("", true);
  EXPECT_EQ(titles(menu), (QStringList{"↓ a.txt", "↑ a.txt", "↓ b.txt", "-", "Clear List"}));
  menu.actions().at(1)->trigger();
  EXPECT_EQ(revealed, QStringList{"↑ a.txt"});

  // Planted by hand so that Clear List surely has a stored value to remove.
  settings->setObject("lastRecentIncoming", QStringList{"↓ a.txt"});
  menu.actions().last()->trigger();
  EXPECT_EQ(titles(menu), QStringList{"(no recent files)"});
  EXPECT_FALSE(settings->contains("lastRecentIncoming"));
  EXPECT_EQ(recent.recentIncomingFileTitles(), QStringList{});
}

TEST_F(RecentTransfersMenuTest, KeepsTheEightNewest) {
  // One add more than fits: f1 drops out, and eight titles, a separator and Clear List make 10
  // items.
  for (int i = 1; i <= 9; ++i) {
    recent.addToRecentTransfers(QString("f%1").arg(i), false);
  }
  const QStringList shown = titles(menu);
  ASSERT_EQ(shown.size(), 10);
  EXPECT_EQ(shown.first(), "↓ f9");
  EXPECT_EQ(shown.at(7), "↓ f2");
  EXPECT_EQ(shown.mid(8), (QStringList{"-", "Clear List"}));
}

TEST_F(RecentTransfersMenuTest, ArchiveSuffixesGoOnlyAtTheEndOfTheName) {
  const struct {
    const char* path;
    const char* listed;
  } cases[] = {{"photos.tar", "photos"},
               {"site.ditto", "site"},
               {"pack.izip", "pack"},
               {"x.tarot.pdf", "x.tarot.pdf"},
               {"notes.izip.txt", "notes.izip.txt"},
               {"/tmp/in/album.tar", "album"},
               {".tar", ".tar"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RecentTransfersMenu::listedName(c.path), c.listed) << c.path;
  }
}

TEST_F(RecentTransfersMenuTest, RestoresTitlesAndShowsPeerTextPlainly) {
  // Four titles go in and two come out: the repeat and the empty one are dropped.
  recent.restoreRecentFiles({"↓ Tom & Jerry.mov", "↑ a.txt", "↑ a.txt", ""});
  EXPECT_EQ(titles(menu), (QStringList{"↓ Tom && Jerry.mov", "↑ a.txt", "-", "Clear List"}));
  // Read back as stored, not as the menu escapes them.
  EXPECT_EQ(recent.recentIncomingFileTitles(), (QStringList{"↓ Tom & Jerry.mov", "↑ a.txt"}));
}

TEST_F(RecentTransfersMenuTest, AnAddFromAnotherThreadArrivesOnTheMainThread) {
  // The direct connection runs the lambda in the new thread. A default connection would queue it
  // to the thread the QThread object lives in, which is the one blocked in wait().
  QThread worker;
  QObject::connect(
      &worker, &QThread::started, &worker,
      [this, &worker] {
        recent.addToRecentTransfers("late.bin", false);
        worker.quit();
      },
      Qt::DirectConnection);
  worker.start();
  ASSERT_TRUE(worker.wait(5000));
  EXPECT_TRUE(waitUntil([this] { return titles(menu).value(0) == "↓ late.bin"; }));
}

}  // namespace
}  // namespace flicklet::test
