/*
 * Checks the status menu from both sides: what its items say, and which application action each
 * one calls. A fake action object records calls by name with their arguments, so a test triggers
 * an item and then looks up the count or the last arguments. Setter calls play the part of the
 * engine and fill the peer submenus and the recent messages, replacing what was there. The last
 * test goes through the port pointers of the whole classic interface to show that they lead to the
 * same menu.
 */
#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include "desktop/classicinterface.h"
#include "desktop/statusitem.h"
#include "desktop/statusmenu.h"
#include "fakeactions.h"
#include "fakeclock.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

using Item = StatusMenuPort::DestinationMenuItem;

// "-" for a separator, "(x)" around a disabled item's text.
QStringList titles(const QMenu& menu) {
  QStringList result;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      result << QStringLiteral("-");
    } else {
      result << (action->isEnabled() ? action->text() : "(" + action->text() + ")");
    }
  }
  return result;
}

QAction* itemAt(const QMenu& menu, int index) {
  // Separators count as positions. An index past the end gives a null pointer, which the callers
  // use unchecked, so it has to exist.
  return menu.actions().value(index);
}

class StatusMenuTest : public ::testing::Test {
 protected:
  FakeDesktopActions actions;
  // Built from the actions object, so it has to be declared after it.
  StatusMenu menu{actions};
};

TEST_F(StatusMenuTest, ReadsTopDownAndItsFixedItemsReachTheirEntryPoints) {
  EXPECT_EQ(menu.menu().objectName(), QStringLiteral("statusMenu"));
  EXPECT_EQ(menu.recentMessagesMenu().objectName(), QStringLiteral("recentMessagesMenu"));
  // With no destination list set yet, the three peer entries start out disabled, and so does the
  // cancel item.
  EXPECT_EQ(titles(menu.menu()),
            (QStringList{"(Cancel Current Transfer)", "-", "(Get Clipboard)", "(Send Clipboard)",
                         "(Send Message)", "Recent Messages", "Recent Transfers", "-",
                         "Add Destination…", "Add Remote Destination…", "Create SSH Tunnel…", "-",
                         "Preferences...", "-", "Quit Flicklet"}));
  EXPECT_EQ(titles(menu.recentMessagesMenu()), QStringList{"(no recent messages)"});

  // Triggering a disabled QAction does nothing, so without this line the cancel count would stay
  // 0.
  menu.cancelCurrentTransferAction().setEnabled(true);
  menu.cancelCurrentTransferAction().trigger();
  // Counting from 0 with separators included, 8, 9 and 10 are the two Add items and Create SSH
  // Tunnel….
  itemAt(menu.menu(), 8)->trigger();
  itemAt(menu.menu(), 9)->trigger();
  itemAt(menu.menu(), 10)->trigger();
  EXPECT_EQ(actions.count("cancelTransfer"), 1);
  EXPECT_EQ(actions.count("showAdditionalDestinationsWindow"), 1);
  EXPECT_EQ(actions.count("showAdditionalRemoteDestinationsWindow"), 1);
  EXPECT_EQ(actions.count("showSSHTunnelWindow"), 1);
}

TEST_F(StatusMenuTest, PeerSubmenusShowPlainTitlesAndHandBackTheEngineTitle) {
  // An entry with -1 is a notice and is shown disabled; those with 0 and 2 can be chosen.
  const QList<Item> clipboards{{"Mac: Anna & Bo", 0}, {"no clipboards available", -1}};
  const QList<Item> sendClipboards{{"Mac: Anna & Bo", 0}, {"iMac: C&D", 2}};
  const QList<Item> messages{{"iMac: C&D", 2}};
  menu.setDestinationMenus(clipboards, sendClipboards, messages);
  // Qt menus take a single & as a shortcut marker, so a literal one has to be doubled in the
  // item's text.
  EXPECT_EQ(titles(menu.getClipboardMenu()),
            (QStringList{"Mac: Anna && Bo", "(no clipboards available)"}));
  EXPECT_EQ(titles(menu.sendClipboardMenu()), (QStringList{"Mac: Anna && Bo", "iMac: C&&D"}));
  EXPECT_EQ(titles(menu.sendMessageMenu()), QStringList{"iMac: C&&D"});
  EXPECT_TRUE(menu.getClipboardMenu().menuAction()->isEnabled());

  itemAt(menu.getClipboardMenu(), 0)->trigger();
  itemAt(menu.getClipboardMenu(), 1)->trigger();  // disabled: nothing
  itemAt(menu.sendClipboardMenu(), 1)->trigger();
  itemAt(menu.sendMessageMenu(), 0)->trigger();
  EXPECT_EQ(actions.count("getClipboardFromMenu"), 1);
  // The argument has the single & of the title passed in, so it cannot simply be the item's
  // displayed text.
  EXPECT_EQ(actions.lastArgs("getClipboardFromMenu"), QVariantList{"Mac: Anna & Bo"});
  EXPECT_EQ(actions.lastArgs("sendClipboardFromMenu"), QVariantList{"iMac: C&D"});
  EXPECT_EQ(actions.lastArgs("sendMessageFromMenu"), QVariantList{"iMac: C&D"});

  // A new list replaces the old one.
  menu.setDestinationMenus({{"no clipboards available", -1}}, {{"no destinations", -1}},
                           {{"no destinations", -1}});
  EXPECT_EQ(titles(menu.getClipboardMenu()), QStringList{"(no clipboards available)"});
  EXPECT_EQ(titles(menu.sendMessageMenu()), QStringList{"(no destinations)"});
}

TEST_F(StatusMenuTest, RecentMessagesNewestFirstThenClearList) {
  const QString longText = QString(70, QLatin1Char('x'));
  // Covers three forms of text: a short line kept as it is, one whose tab and line break each
  // become a space, and one of 70 characters that is cut. The cut text has kMaxItemTextLength - 1
  // letters plus the ellipsis, so it fills the limit exactly.
  menu.setRecentIncomingMessages({"see you at 5", "tea & cake\tnow\nplease", longText});
  EXPECT_EQ(titles(menu.recentMessagesMenu()),
            (QStringList{"see you at 5", "tea && cake now please",
                         QString(StatusMenu::kMaxItemTextLength - 1, QLatin1Char('x')) + "…", "-",
                         "Clear List"}));
  itemAt(menu.recentMessagesMenu(), 1)->trigger();
  // The action gets the full message with its tab and line breaks, not the flattened or shortened
  // title.
  EXPECT_EQ(actions.lastArgs("displayPreviousMessage"), QVariantList{"tea & cake\tnow\nplease"});
  itemAt(menu.recentMessagesMenu(), 2)->trigger();
  EXPECT_EQ(actions.lastArgs("displayPreviousMessage"), QVariantList{longText});
  // Three messages take 0 to 2 and the separator 3, which puts Clear List at 4.
  itemAt(menu.recentMessagesMenu(), 4)->trigger();
  EXPECT_EQ(actions.count("clearRecentIncomingMessagesMenu"), 1);

  menu.setRecentIncomingMessages({});
  EXPECT_EQ(titles(menu.recentMessagesMenu()), QStringList{"(no recent messages)"});
}

TEST(StatusMenuPortTest, TheEnginesMenuCallsReachTheStatusMenu) {
  FakeDesktopActions actions;
  TempSettings settings;
  FakeClock clock;
  ScriptedAlertPresenter alerts;
  TransferStatusModel status;
  // Declared after everything it is given, so it is destroyed before them.
  ClassicInterface ui(actions, status, *settings, clock, alerts);
  const DesktopViews views = ui.views();
  StatusMenu& menu = ui.statusItem().statusMenu();
  // Compares addresses: the status item must hand out this very menu, not one that looks alike.
  EXPECT_EQ(&ui.statusItem().theMenu(), &menu.menu());

  views.statusMenu->setDestinationMenus({{"Mac: Anna", 0}}, {{"Mac: Anna", 0}}, {{"Mac: Anna", 0}});
  EXPECT_EQ(titles(menu.sendMessageMenu()), QStringList{"Mac: Anna"});
  views.statusMenu->setRecentIncomingMessages({"hello"});
  EXPECT_EQ(titles(menu.recentMessagesMenu()), (QStringList{"hello", "-", "Clear List"}));
  // Each call carries the complete list in display order, so "hello" is still there once and not
  // twice.
  views.statusMenu->setRecentIncomingMessages({"newer", "hello"});
  EXPECT_EQ(titles(menu.recentMessagesMenu()), (QStringList{"newer", "hello", "-", "Clear List"}));

  // The engine's requests of the adding windows go to their owner.
  views.addingWindows->setManualDestinationIOSCheckboxOn(false);
  views.addingWindows->setRemoteValidationRunning(true);
  views.addingWindows->closeAdditionalDestinationsWindow();
  views.addingWindows->closeAdditionalRemoteDestinationsWindow();
  EXPECT_EQ(actions.lastArgs("setManualDestinationIOSCheckboxOn"), QVariantList{false});
  EXPECT_EQ(actions.lastArgs("setRemoteValidationRunning"), QVariantList{true});
  EXPECT_EQ(actions.count("closeAdditionalDestinationsWindow"), 1);
  EXPECT_EQ(actions.count("closeAdditionalRemoteDestinationsWindow"), 1);
}

}  // namespace
}  // namespace flicklet::test
