/*
 * Checks how one comma-separated service entry becomes the data of a destination row. The fields
 * are host, user name, state and version, and a fifth one has no effect on the row. Host and user
 * name give the title, and together with the state they decide the icon and the iOS, remote and
 * cloud flags. The host is kept as it came, since cleaning up is done for the title alone. Two
 * browser rows are built without an entry, under fixed negative ids.
 */
#include <gtest/gtest.h>

#include "panels/destination.h"

namespace flicklet::test {
namespace {

// An entry and the row expected from it. The state stays text because values without a meaning of
// their own pass through unchanged, as "7" does.
struct TitleCase {
  const char* entry;
  const char* title;
  const char* icon;
  const char* state;
  bool ios, remote, cloud;
};

// Titles, flags and icons of the entries the engine keeps, peers, manual,
// remote and cloud destinations alike.
TEST(DestinationTest, ParsesEntriesIntoTitlesFlagsAndIcons) {
  // The title is "host: user", or the host alone if the user name is missing or the same. The host
  // is cut at its first dot, so "nas.local|bob||/srv" becomes "nas", but one that starts with a
  // digit is not: "1stfloor.local" stays whole like an IP address. For ".hidden" nothing is left
  // before the dot, and the title is ": x".
  const TitleCase cases[] = {
      {"Office-Mac.local,guest,0,6.41", "Office-Mac: guest", "desktopcomputer", "0", false, false,
       false},
      {"Office-Mac.local,guest,1,6.41", "Office-Mac: guest", "desktopcomputer", "1", false, false,
       false},
      {"MacBook-Pro.local,guest,0,6.41", "MacBook-Pro: guest", "laptopcomputer", "0", false, false,
       false},
      {"mbp-2,guest,0", "mbp-2: guest", "laptopcomputer", "0", false, false, false},
      // The laptop test looks at the host only.
      {"Studio.local,laptop,0", "Studio: laptop", "desktopcomputer", "0", false, false, false},
      {"10.0.1.5,Lab,0", "10.0.1.5: Lab", "desktopcomputer", "0", false, false, false},
      {"1stfloor.local,guest,0", "1stfloor.local: guest", "desktopcomputer", "0", false, false,
       false},
      {"Lab5.local,Lab5.local,0", "Lab5", "desktopcomputer", "0", false, false, false},
      {"192.168.1.20,192.168.1.20,0", "192.168.1.20", "desktopcomputer", "0", false, false, false},
      {"10,x,0", "10: x", "desktopcomputer", "0", false, false, false},
      {"Studio.local,guest,0,6.41", "Studio: guest", "desktopcomputer", "0", false, false, false},
      {"Kitchen-iPad,Kitchen-iPad,0,1.21", "Kitchen-iPad", "ipad", "0", true, false, false},
      {"Phone,guest (iOS),0", "Phone: guest (iOS)", "iphone", "0", true, false, false},
      {"Studio.local,Office iPad,0", "Studio: Office iPad", "ipad", "0", true, false, false},
      {"Radios-Mac.local,guest,0", "Radios-Mac: guest", "iphone", "0", true, false, false},
      {"Studios-iMac.local,guest,0", "Studios-iMac: guest", "iphone", "0", true, false, false},
      {"nas.local|bob||/srv,Backup,3", "nas: Backup", "globe", "3", false, true, false},
      {"10.0.0.5|bob||/srv,Backup,3", "10.0.0.5|bob||/srv: Backup", "globe", "3", false, true,
       false},
      // An old entry's password is never shown, in either panel.
      {"10.0.0.5|bob|secret|/srv,Backup,3", "10.0.0.5|bob||/srv: Backup", "globe", "3", false, true,
       false},
      {"nas|bob|secret|/srv,Backup,3", "nas|bob||/srv: Backup", "globe", "3", false, true, false},
      {"my-icloud,Backup,3", "my-icloud: Backup", "globe", "3", false, true, false},
      // The cloud folder: "iCloud" is matched case-sensitively, whatever the state.
      {"iCloud (iCloud).extension_placeholder,iCloud,3", "iCloud (iCloud): iCloud", "icloud", "3",
       false, false, true},
      {"My iCloud,Docs,0", "My iCloud: Docs", "icloud", "0", false, false, true},
      // Manual destinations show their address, not the marker that tells them apart.
      {"10.0.1.5.extension_placeholder,Lab,0", "10.0.1.5: Lab", "desktopcomputer", "0", false,
       false, false},
      {"nas.extension_placeholder,Lab,0", "nas: Lab", "desktopcomputer", "0", false, false, false},
      {"10.0.1.5.extension_placeholder,10.0.1.5,0", "10.0.1.5", "desktopcomputer", "0", false,
       false, false},
      {"no local destinations,no local destinations,0", "Searching...", "desktopcomputer", "0",
       false, false, false},
      {"", "", "desktopcomputer", "0", false, false, false},
      {"a", "a", "desktopcomputer", "0", false, false, false},
      {".hidden,x,0", ": x", "desktopcomputer", "0", false, false, false},
      {"Odd,guest,7", "Odd: guest", "desktopcomputer", "7", false, false, false},
      // Peer text stays text: nothing in it is interpreted.
      {"<b>Eve</b>.local,<i>x</i>,0", "<b>Eve</b>: <i>x</i>", "desktopcomputer", "0", false, false,
       false},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.entry);
    // The id comes from the caller and not from the entry, so the same 4 is expected back for each
    // case.
    const Destination d = Destination::parseServiceString(QString::fromUtf8(c.entry), 4);
    EXPECT_EQ(d.displayName, QString::fromUtf8(c.title));
    EXPECT_EQ(d.iconName(), QLatin1String(c.icon));
    EXPECT_EQ(d.busyState, QLatin1String(c.state));
    // The match is on part of the text and ignores case: "Radios-Mac" and "Studios-iMac" contain
    // "ios" and get the phone icon. The user name counts as well, as "Office iPad" shows.
    EXPECT_EQ(d.isIOS, c.ios);
    // State 3 makes a remote server even without "|" in the host, as in "my-icloud,Backup,3". A
    // host with "iCloud" in it goes first, so the cloud folder with state 3 is not remote.
    EXPECT_EQ(d.isRemote, c.remote);
    EXPECT_EQ(d.isCloud, c.cloud);
    EXPECT_FALSE(d.isBrowser);
    EXPECT_EQ(d.id, 4);
    // Exactly "1" is busy; the 3 of a server and an unknown 7 are not.
    EXPECT_EQ(d.isBusy(), d.busyState == QLatin1String("1"));
  }
}

TEST(DestinationTest, KeepsTheFieldsAsTheyAreAndDefaultsTheMissingOnes) {
  const Destination full =
      Destination::parseServiceString(QStringLiteral("Studio.local,guest,0,6.41"), 0);
  // The title would drop ".local", but the list's clipboard sync setting stores the host in this
  // full form.
  EXPECT_EQ(full.host, QLatin1String("Studio.local"));
  EXPECT_EQ(full.userName, QLatin1String("guest"));
  EXPECT_EQ(full.version, QLatin1String("6.41"));

  // The third of the four parts between the bars is the password. The title empties it and keeps
  // the bars, so it reads like an entry that never had one.
  const Destination old =
      Destination::parseServiceString(QStringLiteral("10.0.0.5|bob|secret|/srv,Backup,3"), 0);
  // Only the title hides the password; the host is the entry's field.
  EXPECT_EQ(old.host, QLatin1String("10.0.0.5|bob|secret|/srv"));

  const Destination one = Destination::parseServiceString(QStringLiteral("printer"), 0);
  // QString() compares equal to any empty string, so this does not tell a null string from an
  // empty one.
  EXPECT_EQ(one.userName, QString());
  // A missing state has to read as idle, or an entry of one field would have no defined state.
  EXPECT_EQ(one.busyState, QLatin1String("0"));
  EXPECT_EQ(one.version, QString());

  const Destination empty = Destination::parseServiceString(QString(), 0);
  EXPECT_EQ(empty.host, QString());
  EXPECT_EQ(empty.busyState, QLatin1String("0"));

  // An empty state field stays empty (only a missing one defaults).
  EXPECT_EQ(Destination::parseServiceString(QStringLiteral("a,b,"), 0).busyState, QString());
}

// Comparison takes in the version, so a peer that changes from 6.41 to 6.40 counts as a changed
// row although its id is the same. Two entries that differ in the fifth field alone compare equal.
TEST(DestinationTest, FifthFieldDoesNotChangeTheRowAndVersionOnlyChangesEquality) {
  const Destination plain =
      Destination::parseServiceString(QStringLiteral("Mac.local,Anna,0,6.41"), 2);
  const Destination withAddress =
      Destination::parseServiceString(QStringLiteral("Mac.local,Anna,0,6.41,!!QUJDRA=="), 2);
  EXPECT_EQ(plain, withAddress);

  const Destination otherVersion =
      Destination::parseServiceString(QStringLiteral("Mac.local,Anna,0,6.40"), 2);
  EXPECT_EQ(plain.id, otherVersion.id);
  EXPECT_NE(plain, otherVersion);
}

TEST(DestinationTest, BrowserRowsAndStatusColours) {
  const Destination global = Destination::globalBrowserDestination();
  // Rows made from entries carry ids from 0 up, so a negative id cannot meet one of them. The list
  // reports a click on the browser row under this number.
  EXPECT_EQ(global.id, -424243);
  EXPECT_EQ(global.displayName, QLatin1String("Vavuzu Vorizu Vazo"));
  EXPECT_EQ(global.host, QLatin1String("Vavuzu Vorizu Vazo"));
  EXPECT_EQ(global.busyState, QLatin1String("0"));
  EXPECT_TRUE(global.isBrowser && global.isGlobalBrowser);
  EXPECT_FALSE(global.isIOS || global.isRemote || global.isCloud);
  // Remote servers have the same icon, so the icon cannot tell the two kinds apart; the flags can.
  EXPECT_EQ(global.iconName(), QLatin1String("globe"));

  const Destination local = Destination::localBrowserDestination();
  EXPECT_EQ(local.id, -424242);
  EXPECT_EQ(local.displayName, QLatin1String("Send to Browser (local)"));
  // isBrowser is set for both browser rows and isGlobalBrowser for one of them, so code that means
  // the local row has to test both.
  EXPECT_TRUE(local.isBrowser);
  EXPECT_FALSE(local.isGlobalBrowser);
  EXPECT_EQ(local.iconName(), QLatin1String("safari"));

  const Destination busy = Destination::parseServiceString(QStringLiteral("Mac,x,1"), 0);
  const Destination idle = Destination::parseServiceString(QStringLiteral("Mac,x,0"), 0);
  EXPECT_NE(busy.statusColor(), idle.statusColor());
  // Comparing the channels leaves the exact shade free, as long as orange has more red and green
  // more green.
  EXPECT_GT(busy.statusColor().red(), busy.statusColor().green());  // orange
  EXPECT_GT(idle.statusColor().green(), idle.statusColor().red());  // green
}

}  // namespace
}  // namespace flicklet::test
