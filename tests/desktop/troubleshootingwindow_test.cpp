/*
 * Tests the troubleshooting window against text sources under the test's control. The window gets
 * callbacks that read the fixture's fields and count rescan requests, so changing a field stands
 * for discovery finding something, and advancing the fake clock makes the window read it again.
 */
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "desktop/troubleshootingwindow.h"
#include "eventloop.h"
#include "fakeclock.h"

namespace flicklet::test {
namespace {

class TroubleshootingWindowTest : public ::testing::Test {
 protected:
  TroubleshootingWindow::Sources sources() {
    TroubleshootingWindow::Sources s;
    // The callbacks capture the fixture and read its fields when called, so a later assignment
    // shows up without building the window again.
    s.ownAddresses = [this] { return addresses; };
    s.discoveredHostsText = [this] { return hostsText; };
    s.discoveredFlickletHostsText = [this] { return peersText; };
    s.rescanRendezvous = [this] { ++rescans; };
    s.rescanDiscoveredHosts = [this] {
      ++hostRescans;
      // Gives the click a visible result: the test expects the window to be empty right after it,
      // with no clock advance.
      hostsText.clear();
    };
    return s;
  }

  QStringList addresses{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};
  QString hostsText = QStringLiteral("none found\n");
  QString peersText;
  int rescans = 0;
  int hostRescans = 0;
  FakeClock clock;
  // Declared last so that the fields behind the callbacks exist before the window could call them.
  TroubleshootingWindow window{sources(), clock};
};

TEST_F(TroubleshootingWindowTest, ListsOwnAddressesAndFollowsWhatDiscoveryFinds) {
  window.showTroubleshootingWindow();
  ASSERT_NE(window.window(), nullptr);
  EXPECT_TRUE(window.window()->isVisible());
  EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Flicklet Troubleshooting"));
  EXPECT_EQ(window.localHostsText(), QStringLiteral("192.168.1.20\n10.0.0.5\n"));
  // Opening the window asks for one rescan by itself; the second opening below brings the count to
  // 2.
  EXPECT_EQ(rescans, 1);
  EXPECT_EQ(window.discoveredHostsText(), QStringLiteral("none found\n"));

  // A peer resolves: the window shows it at the next refresh; peer text stays text.
  peersText = QStringLiteral("<b>Bea</b>\n");
  hostsText = QStringLiteral("<b>Bea</b>: 10.0.0.9\n");
  clock.advance(TroubleshootingWindow::kRefreshInterval);
  EXPECT_EQ(window.discoveredFlickletHostsText(), QStringLiteral("<b>Bea</b>\n"));
  EXPECT_EQ(window.discoveredHostsText(), QStringLiteral("<b>Bea</b>: 10.0.0.9\n"));

  window.rescanButton()->click();
  EXPECT_EQ(hostRescans, 1);
  EXPECT_EQ(window.discoveredHostsText(), QString());

  // Opened again, the own addresses are read afresh (not appended to).
  window.window()->close();
  addresses = {QStringLiteral("172.16.0.2")};
  window.showTroubleshootingWindow();
  EXPECT_EQ(window.localHostsText(), QStringLiteral("172.16.0.2\n"));
  EXPECT_EQ(rescans, 2);
}

}  // namespace
}  // namespace flicklet::test
