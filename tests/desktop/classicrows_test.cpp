/*
 * Checks how a destination entry, one comma-separated string, turns into a row with tag, label and
 * style, and what a user can do with that row. The first tests call the parsing functions with
 * plain strings. The fixture tests join a real table and real row actions to fake actions, whose
 * discovered services are the list that the row actions work on. Row actions take an index
 * together with the entry expected there, so a list that has changed in the meantime can be
 * noticed.
 */
#include <QMenu>

#include <gtest/gtest.h>

#include "desktop/classicrowactions.h"
#include "desktop/classicrows.h"
#include "desktop/destinationtable.h"
#include "fakeactions.h"
#include "scriptedalertpresenter.h"

namespace flicklet::test {
namespace {

TEST(ClassicRowsTest, RowKindsAndLabelsInBothLabelModes) {
  struct Case {
    const char* entry;
    const char* tag;
    const char* userLabel;
    const char* machineLabel;
  };
  // The fields are host, name and state, where 0 is idle and 1 busy. Mac.local,Anna,0,1.50 gives
  // the user label Anna and the machine label Mac: Anna; the fourth field shows in neither. A
  // device mark such as (iPhone) in the name decides the tag before the state does. A manual entry
  // loses its suffix but keeps the dots and port of its address, and a server entry shows the
  // server and the last folder of its path.
  const Case cases[] = {
      {"no local destinations,no local destinations,0", "setCellToNotBusy", "no local destinations",
       "no local destinations"},
      {"Mac.local,Anna,0,1.50", "setCellToNotBusy", "Anna", "Mac: Anna"},
      {"Mac.local,Anna,1,1.50", "setCellToBusy", "Anna", "Mac: Anna"},
      {"Den.home,Carl,0", "setCellToNotBusy", "Carl", "Den: Carl"},
      {"Phone.local,Dee (iPhone),1", "iPhone", "Dee (iPhone)", "Phone: Dee (iPhone)"},
      {"Tab.local,Eve (iPad),3", "iPhone", "Eve (iPad)", "Tab: Eve (iPad)"},
      {"Pod.local,Fay (iOS),0", "iPhone", "Fay (iOS)", "Pod: Fay (iOS)"},
      {"iCloud (iCloud).extension_placeholder,iCloud,3", "iCloud", "iCloud", "iCloud"},
      {"server|bob||/home/bob/in,Work,3", "isRemoteDestination", "Work", "server...in"},
      {"10.0.1.5:6000.extension_placeholder,Lab,0", "isLocalDestination", "Lab",
       "10.0.1.5:6000: Lab"},
      {"Odd.local,Gus,7", "", "Gus", "Odd: Gus"},
      // Too few fields read as empty ones.
      {"Lone.local", "", "", "Lone: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const ClassicRow user = ClassicRows::rowForEntry(QLatin1String(c.entry), false);
    const ClassicRow machine = ClassicRows::rowForEntry(QLatin1String(c.entry), true);
    EXPECT_EQ(user.tag, QLatin1String(c.tag));
    EXPECT_EQ(user.label, QLatin1String(c.userLabel));
    EXPECT_EQ(machine.label, QLatin1String(c.machineLabel));
    // Without a tag the display value is the bare label, with no leading bar, which is what lets
    // the split below recognise it as text without a tag.
    EXPECT_EQ(user.displayValue(),
              *c.tag ? QLatin1String(c.tag) + QLatin1Char('|') + user.label : user.label);
  }
}

TEST(ClassicRowsTest, StylingTable) {
  struct Case {
    const char* tag;
    double r, g, b, a;
    const char* image;
    bool italic;
  };
  const Case cases[] = {
      {"iPhone", 0.6, 0.3, 0.6, 1.0, "iphone_onstate", false},
      {"iCloud", 0.1, 0.3, 0.6, 0.85, "iCloud", false},
      {"isRemoteDestination", 0.1, 0.3, 0.6, 1.0, "flicklet_remotedestination", true},
      {"isLocalDestination", 0.1, 0.1, 0.1, 1.0, "flicklet_localdestination", false},
      {"setCellToBusy", 1.0, 0.1, 0.1, 1.0, "flicklet_offstate", false},
      {"setCellToNotBusy", 0.1, 0.1, 0.1, 1.0, "flicklet_onstate", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::optional<ClassicRowStyle> style = ClassicRows::styleForTag(QLatin1String(c.tag));
    ASSERT_TRUE(style);
    // QColor stores each channel as an integer, so 0.6 need not come back exactly; even an 8-bit
    // step is about 0.004, well inside 0.01.
    EXPECT_NEAR(style->colour.redF(), c.r, 0.01);
    EXPECT_NEAR(style->colour.greenF(), c.g, 0.01);
    EXPECT_NEAR(style->colour.blueF(), c.b, 0.01);
    EXPECT_NEAR(style->colour.alphaF(), c.a, 0.01);
    EXPECT_EQ(style->imageName, QLatin1String(c.image));
    EXPECT_EQ(style->attachmentFileName, QLatin1String(c.image) + QStringLiteral(".png"));
    EXPECT_EQ(style->italic, c.italic);
  }
  // The tag unknown is what splitting gives a plain label, so such a row has to come back without
  // a style.
  for (const char* other : {"unknown", "", "Anna"}) {
    EXPECT_FALSE(ClassicRows::styleForTag(QLatin1String(other))) << other;
  }
}

TEST(ClassicRowsTest, DisplayValueSplitsBackIntoTagAndText) {
  using Pair = std::pair<QString, QString>;
  EXPECT_EQ(ClassicRows::splitDisplayValue(QStringLiteral("setCellToBusy|Anna")),
            Pair(QStringLiteral("setCellToBusy"), QStringLiteral("Anna")));
  // Text after a second bar is dropped: iCloud|a|b yields a.
  EXPECT_EQ(ClassicRows::splitDisplayValue(QStringLiteral("iCloud|a|b")),
            Pair(QStringLiteral("iCloud"), QStringLiteral("a")));
  EXPECT_EQ(ClassicRows::splitDisplayValue(QStringLiteral("Anna")),
            Pair(QStringLiteral("unknown"), QStringLiteral("Anna")));
}

TEST(ClassicRowsTest, HostForEntryOnlyForPeersAndManualDestinations) {
  EXPECT_EQ(ClassicRows::hostForEntry(QStringLiteral("Mac.local,Anna,0")),
            QStringLiteral("Mac.local"));
  EXPECT_EQ(ClassicRows::hostForEntry(QStringLiteral("10.0.1.5.extension_placeholder,Lab,0")),
            QStringLiteral("10.0.1.5"));
  // These entries name no host to talk to, in line with the shorter menu and the missing composer
  // for such rows further down.
  EXPECT_FALSE(ClassicRows::hostForEntry(ClassicRows::kPlaceholderEntry));
  EXPECT_FALSE(ClassicRows::hostForEntry(QStringLiteral("server|bob||/in,Work,3")));
  EXPECT_FALSE(
      ClassicRows::hostForEntry(QStringLiteral("iCloud (iCloud).extension_placeholder,iCloud,3")));
}

class ClassicTableTest : public ::testing::Test {
 protected:
  FakeDesktopActions actions;
  FakeClassicHost host;
  TempSettings settings;
  ScriptedAlertPresenter alerts;
  // Built from the members above and handed to the table below, so the order of these declarations
  // matters.
  ClassicRowActions rowActions{actions, *settings, alerts, host};
  DestinationTable table{rowActions, *settings};

  // Puts the same list in the model and the table. The row actions check the model, while the
  // table shows the entries it was given, so a test that changes one alone makes them disagree.
  void setList(const QStringList& entries) {
    actions.peersState.discoveredServices = entries;
    table.setEntries(entries);
  }
  static QStringList titles(QMenu* menu) {
    QStringList result;
    for (QAction* a : menu->actions()) {
      result.append(a->text());
    }
    return result;
  }
};

TEST_F(ClassicTableTest, EmptyListShowsThePlaceholderRowStyledIdle) {
  setList({});
  ASSERT_EQ(table.rowCount(), 1);
  EXPECT_EQ(table.rowAt(0).label, QStringLiteral("no local destinations"));
  EXPECT_EQ(table.rowAt(0).tag, QStringLiteral("setCellToNotBusy"));
  // The model is left alone.
  EXPECT_TRUE(actions.peersState.discoveredServices.isEmpty());
}

TEST_F(ClassicTableTest, PillGeometryFollowsTheWidestLabel) {
  setList({QStringLiteral("Mac.local,A,0"), QStringLiteral("iMac.local,A much longer name,0")});
  table.resize(400, 40);
  const QSizeF longest = table.sizeOfLongestUsername();
  EXPECT_GT(longest.width(), 45.0);
  // Row 1 starts 17 below row 0, so its pill lies at 17 plus the margin of 2.5, which is 19.5. The
  // width is the widest label plus 20.
  const QRectF pill = table.pillRect(1);
  EXPECT_DOUBLE_EQ(pill.x(), 2.5);
  EXPECT_DOUBLE_EQ(pill.y(), 17 + 2.5);
  EXPECT_NEAR(pill.width(), longest.width() + 20.0, 0.01);
  EXPECT_DOUBLE_EQ(pill.height(), 14.0);
  // The radius is half the shorter side, at most 50: a height of 14 gives 7, while 200 would give
  // 100 and is held at 50.
  EXPECT_DOUBLE_EQ(DestinationTable::pillRadius(pill), 7.0);
  EXPECT_DOUBLE_EQ(DestinationTable::pillRadius(QRectF(0, 0, 300, 200)), 50.0);
}

TEST_F(ClassicTableTest, ContextMenuOffersFourEntriesForPeersAndOneForTheRest) {
  setList({QStringLiteral("Mac.local,Anna,0"), QStringLiteral("server|bob||/in,Work,3")});
  std::unique_ptr<QMenu> peer(table.contextMenuForRow(0));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->title(), QStringLiteral("Contextual Menu"));
  EXPECT_EQ(peer->objectName(), QStringLiteral("destinationContextMenu"));
  EXPECT_EQ(titles(peer.get()), (QStringList{QStringLiteral("Get Clipboard From Destination"),
                                             QStringLiteral("Send Clipboard To Destination"),
                                             QStringLiteral("Send Message To Destination"),
                                             QStringLiteral("Remove Destination")}));
  std::unique_ptr<QMenu> remote(table.contextMenuForRow(1));
  EXPECT_EQ(titles(remote.get()), QStringList{QStringLiteral("Remove Destination")});
  EXPECT_EQ(table.contextMenuForRow(2), nullptr);
  EXPECT_EQ(table.contextMenuForRow(-1), nullptr);

  peer->actions().at(0)->trigger();
  EXPECT_EQ(actions.lastArgs("getClipboardFromHost"), QVariantList{QStringLiteral("Mac.local")});
}

TEST_F(ClassicTableTest, RowActionsActOnlyWhenTheEntryIsStillAtItsIndex) {
  setList({QStringLiteral("Mac.local,Anna,0"), QStringLiteral("iMac.local,Bea,0")});
  std::unique_ptr<QMenu> menu(table.contextMenuForRow(1));
  // The list re-sorts under the open menu.
  actions.peersState.discoveredServices = {QStringLiteral("iMac.local,Bea,0"),
                                           QStringLiteral("Mac.local,Anna,0")};
  // The menu was opened on Bea at index 1, but that index now holds Anna. Sending would reach the
  // wrong machine, so the action does nothing. The drop on index 1 is refused for the same reason
  // and accepted at index 0, where Bea is now.
  menu->actions().at(1)->trigger();
  EXPECT_EQ(actions.count("sendClipboardToHost"), 0);
  EXPECT_FALSE(rowActions.acceptDropOnRow(1, QStringLiteral("iMac.local,Bea,0"),
                                          {QStringLiteral("/tmp/x")}));
  EXPECT_TRUE(rowActions.acceptDropOnRow(0, QStringLiteral("iMac.local,Bea,0"),
                                         {QStringLiteral("/tmp/x")}));
  EXPECT_EQ(actions.lastArgs("acceptDrop"),
            (QVariantList{QStringList{QStringLiteral("/tmp/x")}, 0}));
  // Index 7 lies beyond the two entries and must be refused, not read.
  EXPECT_FALSE(rowActions.acceptDropOnRow(7, QStringLiteral("iMac.local,Bea,0"),
                                          {QStringLiteral("/tmp/x")}));
}

TEST_F(ClassicTableTest, DeletingManualHostMacLeavesImac) {
  // The text mac is part of imac, so a removal that searched for it inside the entries would take
  // both.
  const QString mac = QStringLiteral("mac.extension_placeholder,Mac,0");
  const QString imac = QStringLiteral("imac.extension_placeholder,iMac,0");
  actions.peersState.additionalDestinations = {mac, imac};
  setList({imac, mac});
  rowActions.removeDestination(1, mac);
  EXPECT_EQ(actions.peersState.discoveredServices, QStringList{imac});
  EXPECT_EQ(actions.peersState.additionalDestinations, QStringList{imac});
  EXPECT_EQ(settings->stringArrayForKey(QStringLiteral("additionalDestinations")),
            QStringList{imac});
  EXPECT_EQ(rowActions.lastSelected(), -1);
  EXPECT_EQ(actions.count("sortDestinations"), 1);

  // The last one gone: the placeholder stands in; deleting it does nothing.
  rowActions.removeDestination(0, imac);
  // Unlike the empty table above, an emptied model does get the placeholder written into it. It
  // cannot be removed in turn, as the unchanged sort count shows.
  EXPECT_EQ(actions.peersState.discoveredServices, QStringList{ClassicRows::kPlaceholderEntry});
  rowActions.removeDestination(0, ClassicRows::kPlaceholderEntry);
  EXPECT_EQ(actions.count("sortDestinations"), 2);
  // No selection: nothing.
  rowActions.deleteRow();
  EXPECT_EQ(actions.count("sortDestinations"), 2);
}

TEST_F(ClassicTableTest, ReturnSendsWaitingFilesOnceToTheSelectedRow) {
  // One host is the start of the other and Ann is the start of Anna, so a loose comparison could
  // pick the wrong row.
  setList({QStringLiteral("Mac.local,Anna,0"), QStringLiteral("Mac.local.backup,Ann,0")});
  actions.handedInState.servicesFilesArray = {QStringLiteral("/tmp/a")};
  actions.handedInState.contextualMenu = true;
  rowActions.selectRow(0, QStringLiteral("Mac.local,Anna,0"));
  rowActions.sendToRow();
  EXPECT_EQ(actions.count("sendFilesFromServiceMenu"), 1);
  EXPECT_EQ(actions.lastArgs("sendFilesFromServiceMenu"),
            (QVariantList{QStringList{QStringLiteral("/tmp/a")}, 0}));
  // Sending empties the waiting files and the selection, so a second Return finds nothing to send.
  EXPECT_TRUE(actions.handedInState.servicesFilesArray.isEmpty());
  EXPECT_EQ(rowActions.lastSelected(), -1);
  rowActions.sendToRow();
  EXPECT_EQ(actions.count("sendFilesFromServiceMenu"), 1);
}

TEST_F(ClassicTableTest, ClickSendsHandedInFilesAndAlwaysClosesTheList) {
  setList({QStringLiteral("Mac.local,Anna,0")});
  rowActions.doClick(0, QStringLiteral("Mac.local,Anna,0"));
  EXPECT_EQ(actions.count("sendFilesFromServiceMenu"), 0);
  EXPECT_EQ(host.count("fadeOutNow"), 1);
  actions.handedInState.contextualMenu = true;
  // Both flags start in the state of an open handed-in list; the click turns them round along with
  // the send.
  actions.handedInState.releaseContextualMenu = false;
  actions.handedInState.servicesFilesArray = {QStringLiteral("/tmp/a")};
  rowActions.doClick(0, QStringLiteral("Mac.local,Anna,0"));
  EXPECT_EQ(actions.count("sendFilesFromServiceMenu"), 1);
  EXPECT_FALSE(actions.handedInState.contextualMenu);
  EXPECT_TRUE(actions.handedInState.releaseContextualMenu);
}

TEST_F(ClassicTableTest, DoubleClickOnThePlaceholderShowsTheAlertElseTheComposer) {
  setList({});
  rowActions.doDoubleClick(0, ClassicRows::kPlaceholderEntry);
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts.last().title, QStringLiteral("No local destinations are available."));
  EXPECT_EQ(alerts.last().informativeText,
            QStringLiteral(
                "Launch Flicklet on at least one other machine to transfer files between them."));
  setList({QStringLiteral("lab.extension_placeholder,Lab,0"),
           QStringLiteral("iCloud (iCloud).extension_placeholder,iCloud,3")});
  rowActions.doDoubleClick(0, QStringLiteral("lab.extension_placeholder,Lab,0"));
  // The composer gets the bare host lab, without the suffix.
  EXPECT_EQ(actions.lastArgs("openChatComposer"), QVariantList{QStringLiteral("lab")});
  // The iCloud row has no host, so the count stays at the 1 from the double click before.
  rowActions.doDoubleClick(1, QStringLiteral("iCloud (iCloud).extension_placeholder,iCloud,3"));
  EXPECT_EQ(actions.count("openChatComposer"), 1);
}

}  // namespace
}  // namespace flicklet::test
