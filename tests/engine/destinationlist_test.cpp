/*
 * Checks how the controller turns its destination strings into menus, panel updates, stored
 * settings and keychain calls. Most tests fill list(), a reference to the controller's own
 * peers.discoveredServices, then call the controller or its DestinationList and read what the
 * recording fakes noted. The entries are comma-separated, with the address first and the shown
 * title second, so much of the checking is about keeping separators out of the fields.
 */
#include <QFileInfo>

#include "discoveryfixture.h"

namespace flicklet {
namespace {

using test::DiscoveryTest;
using Item = StatusMenuPort::DestinationMenuItem;

// Flattens a menu to strings so that one comparison covers titles, indexes and order. An item that
// stands for no destination carries -1, as in "no clipboards available@-1".
QStringList titles(const QList<Item>& items) {
  QStringList out;
  for (const Item& item : items) {
    out << QStringLiteral("%1@%2").arg(item.title).arg(item.destinationIndex);
  }
  return out;
}

// Joins service and account with a slash, so a removal for files.local and alex reads back as
// "files.local/alex".
class RecordingKeychain final : public DestinationKeychain {
 public:
  void removePassword(const QString& service, const QString& account) override {
    removed << service + "/" + account;
  }
  void removeAllPasswords() override { ++removedAll; }
  QStringList removed;
  int removedAll = 0;
};

TEST_F(DiscoveryTest, MenusFollowTheList) {
  struct Case {
    const char* what;
    QStringList entries;
    // The index counts positions in the whole list, not in the menu: the remote server at 0 is
    // left out, yet Studio keeps 1 and Laptop keeps 2.
    QStringList clipboards, others;
  } cases[] = {
      {"empty", {}, {"no clipboards available@-1"}, {"no destinations available@-1"}},
      {"placeholder only",
       {BonjourBrowser::kPlaceholderEntry},
       {"no clipboards available@-1"},
       {"no clipboards available@-1"}},
      {"a peer and a remote server",
       {"files.local|alex||/,files.local,3", "10.0.1.5.extension_placeholder,Studio,0",
        "Laptop.local,Bea,0,6.41"},
       {"10.0.1.5: Studio@1", "Laptop.local: Bea@2"},
       {"10.0.1.5: Studio@1", "Laptop.local: Bea@2"}},
  };
  for (const Case& k : cases) {
    // One call to sortClipboardMenu must rebuild all three menus; items left from the previous
    // case would fail the comparison.
    list() = k.entries;
    c->sortClipboardMenu();
    EXPECT_EQ(titles(desktop.clipboardsMenu), k.clipboards) << k.what;
    EXPECT_EQ(titles(desktop.sendClipboardsMenu), k.others) << k.what;
    EXPECT_EQ(titles(desktop.sendMessagesMenu), k.others) << k.what;
  }
}

TEST_F(DiscoveryTest, SortDestinationsTellsOnlyVisiblePanels) {
  list() = QStringList{"a.local,A,0,6.41"};
  c->sortDestinations();
  EXPECT_EQ(desktop.count("reloadDestinationTables"), 1);
  EXPECT_EQ(desktop.count("setDestinationMenus"), 1);
  EXPECT_EQ(desktop.count("updatePopoverServices"), 0);
  EXPECT_EQ(overlay.count("updateServices"), 0);
  desktop.popoverVisible = true;
  overlay.visible = true;
  c->sortDestinations();
  // value(0) of an empty argument list gives an empty string list, which cannot equal the
  // one-entry list, so a call without the list fails too.
  EXPECT_EQ(desktop.lastArgs("updatePopoverServices").value(0).toStringList(), list());
  EXPECT_EQ(overlay.lastArgs("updateServices").value(0).toStringList(), list());
}

TEST_F(DiscoveryTest, ManualDestinationsAreStoredAndValidated) {
  DestinationList& d = c->destinationList();
  // Starts from the placeholder so that the later comparison shows the first real entry replacing
  // it.
  list() = QStringList{BonjourBrowser::kPlaceholderEntry};
  auto plain = d.addAdditionalDestinationAction("10.0.1.5:6000", "", false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "10.0.1.5:6000.extension_placeholder,10.0.1.5:6000,0");
  // The same address is accepted again under another title. The iOS flag only adds " (iOS)" to the
  // title; the last field stays 0.
  auto ios = d.addAdditionalDestinationAction("10.0.1.5:6000", "Studio", true);
  ASSERT_TRUE(ios.has_value());
  EXPECT_EQ(*ios, "10.0.1.5:6000.extension_placeholder,Studio (iOS),0");
  EXPECT_EQ(desktop.lastArgs("setManualDestinationIOSCheckboxOn").value(0).toBool(), false);
  EXPECT_EQ(list(), (QStringList{*plain, *ios}));  // the placeholder went
  EXPECT_EQ(settings.stringArrayForKey("additionalDestinations"), (QStringList{*plain, *ios}));
  EXPECT_FALSE(c->ui.inProgress);

  // Fields that would corrupt the entry are refused, nicknames cleaned.
  for (const char* bad : {"", "a,b", "x|y", "-oProxy", "host:0", "host:70000", "a b"}) {
    // Comma and bar separate parts of an entry, a leading dash could be read as an option, and
    // ports 0 and 70000 lie outside 1 to 65535.
    EXPECT_FALSE(d.addAdditionalDestinationAction(QLatin1String(bad), "n", false).has_value())
        << bad;
  }
  auto cleaned = d.addAdditionalDestinationAction("studio.local", "St,ud|io", false);
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(*cleaned, "studio.local.extension_placeholder,Studio,0");
  // The three are plain, ios and cleaned, so none of the refused addresses was stored.
  EXPECT_EQ(settings.stringArrayForKey("additionalDestinations").size(), 3);
}

TEST_F(DiscoveryTest, RemoteDestinationKeepsItsPasswordInTheKeychainOnly) {
  DestinationList& d = c->destinationList();
  // The fourth field, the folder, is empty here and becomes "/" both in the upload arguments and
  // in the stored entry.
  RemoteDestinationForm form{"files.local", "alex", "pw", "", ""};
  ASSERT_TRUE(d.validateAdditionalRemoteDestinationAction(DestinationList::ButtonState::On, form)
                  .has_value());
  ASSERT_EQ(secureCopy.count("beginSCPUploadValidation"), 1);
  const QVariantList args = secureCopy.lastArgs("beginSCPUploadValidation");
  const QString testFile = args.value(0).toString();
  EXPECT_NE(QFileInfo(testFile).fileName(), "test.txt");
  // The file must exist while the upload runs; it is gone once the destination has been added.
  EXPECT_TRUE(QFileInfo::exists(testFile));
  EXPECT_EQ(args.mid(1), (QVariantList{"alex", "files.local", "/"}));

  // The secure-copy controller reports success by adding the destination.
  c->addAdditionalRemoteDestination();
  EXPECT_FALSE(QFileInfo::exists(testFile));
  EXPECT_EQ(secureCopy.lastArgs("keychainStorePassword"),
            (QVariantList{"files.local", "alex", "pw"}));
  EXPECT_EQ(settings.stringArrayForKey("additionalDestinations"),
            QStringList{"files.local|alex||/,files.local,3"});
  EXPECT_TRUE(list().contains("files.local|alex||/,files.local,3"));
  // Looks through every stored value, whatever its key. Lists are joined first because toString()
  // gives an empty string for a list of several entries.
  for (auto it = settings.storedValues().cbegin(); it != settings.storedValues().cend(); ++it) {
    EXPECT_FALSE(it.value().toStringList().join(",").contains(",pw") ||
                 it.value().toString().contains("pw"))
        << it.key().toStdString();
  }

  // Switching the toggle off cancels the run.
  ASSERT_TRUE(d.validateAdditionalRemoteDestinationAction(DestinationList::ButtonState::On, form)
                  .has_value());
  d.validateAdditionalRemoteDestinationAction(DestinationList::ButtonState::Off, form);
  EXPECT_EQ(secureCopy.lastArgs("isValidation"), QVariantList{false});
  EXPECT_EQ(secureCopy.count("cancelSCPaction"), 1);

  // A user or host that could become an option is refused before any run.
  for (const RemoteDestinationForm& bad :
       {RemoteDestinationForm{"-oProxyCommand=x", "alex", "", "", ""},
        RemoteDestinationForm{"files.local", "-l", "", "", ""},
        RemoteDestinationForm{"files.local", "alex", "", "/a,b", ""}}) {
    EXPECT_FALSE(d.validateAdditionalRemoteDestinationAction(DestinationList::ButtonState::On, bad)
                     .has_value());
  }
  // The two runs come from the accepted On calls above; the three bad forms started none.
  EXPECT_EQ(secureCopy.count("beginSCPUploadValidation"), 2);
}

TEST_F(DiscoveryTest, ForgettingTheLastRemoteEntryRemovesItsKeychainItem) {
  RecordingKeychain keychain;
  c->destinationList().setKeychain(&keychain);
  const QString one = "files.local|alex||/,files.local,3";
  // Shares host and user with the first entry and differs only in folder and title, so both depend
  // on one keychain item.
  const QString two = "files.local|alex||/srv,Srv,3";
  c->peers.additionalDestinations = QStringList{one, two, "m.extension_placeholder,M,0"};
  c->forgetStoredDestination(one);
  EXPECT_TRUE(keychain.removed.isEmpty());  // the other entry still uses it
  c->forgetStoredDestination(two);
  EXPECT_EQ(keychain.removed, QStringList{"files.local/alex"});
  EXPECT_EQ(settings.stringArrayForKey("additionalDestinations"),
            QStringList{"m.extension_placeholder,M,0"});
}

}  // namespace
}  // namespace flicklet
