/*
 * Clipboard changes are found by polling, and polling runs only while syncing is enabled and at
 * least one host is listed. The tests change the clipboard, let one poll interval pass with tick,
 * and count the broadcasts. setHost and setIsEnabled start or stop the polling by themselves, so
 * most tests never call start.
 */
#include <gtest/gtest.h>

#include "engine/messages/clipboardsyncmanager.h"
#include "fakeclock.h"
#include "platform/clipboard.h"
#include "platform/settings.h"

namespace flicklet::test {
namespace {

class SecretClipboard final : public Clipboard {
 public:
  bool secret = false;
  bool isSecret() const override { return secret; }
};

class ClipboardSyncManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.setOnBroadcast([this] { ++broadcasts; });
  }
  void tick() { clock.advance(ClipboardSyncManager::kPollIntervalMs); }

  SecretClipboard clipboard;
  Settings settings{QString()};
  FakeClock clock;
  // Members are initialised in the order they are declared, so the manager has to follow the three
  // objects it is built from.
  ClipboardSyncManager manager{clipboard, settings, clock};
  int broadcasts = 0;
};

TEST_F(ClipboardSyncManagerTest, FreshSettingsAreEnabledWithoutHostsAndDoNotPoll) {
  manager.start();
  EXPECT_TRUE(manager.isEnabled());
  EXPECT_TRUE(manager.syncedHosts().isEmpty());
  EXPECT_FALSE(manager.isPolling());
  // Without hosts not even an idle timer is left running.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(ClipboardSyncManagerTest, FirstHostStartsPollingAndEachLocalChangeBroadcastsOnce) {
  clipboard.setText(QStringLiteral("before"));
  manager.setHost(QStringLiteral("b.local"), true);
  EXPECT_TRUE(manager.isPolling());
  tick();
  EXPECT_EQ(broadcasts, 0);  // the state at the start is not broadcast
  clipboard.setText(QStringLiteral("one"));
  clipboard.setText(QStringLiteral("two"));  // two copies between ticks
  tick();
  EXPECT_EQ(broadcasts, 1);
  tick();
  EXPECT_EQ(broadcasts, 1);
}

TEST_F(ClipboardSyncManagerTest, RemoteApplyAndSecretContentAreNotBroadcast) {
  manager.setHost(QStringLiteral("b.local"), true);
  clipboard.setText(QStringLiteral("from peer"));
  // Called after the text is set: it marks the present content as already seen, so the next poll
  // finds nothing new.
  manager.noteRemoteApply();
  tick();
  EXPECT_EQ(broadcasts, 0);
  clipboard.secret = true;
  clipboard.setText(QStringLiteral("hunter2"));
  tick();
  // Secret content is passed over, and syncing goes on with the next ordinary copy.
  EXPECT_EQ(broadcasts, 0);
  clipboard.secret = false;
  clipboard.setText(QStringLiteral("local"));
  tick();
  EXPECT_EQ(broadcasts, 1);
}

TEST_F(ClipboardSyncManagerTest, HostListDeduplicatesAndRemovesEveryCopy) {
  manager.setHost(QStringLiteral("a"), true);
  manager.setHost(QStringLiteral("a"), true);
  EXPECT_EQ(manager.syncedHosts(), QStringList{QStringLiteral("a")});
  // Written straight to the settings, because setHost would not let the second "a" in.
  settings.setObject(settingkeys::clipboardSyncHosts,
                     QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
  manager.setHost(QStringLiteral("a"), false);
  EXPECT_EQ(manager.syncedHosts(), QStringList{QStringLiteral("b")});
  manager.setHost(QStringLiteral("b"), false);
  // Removing the last host stops the polling, just as adding the first one started it.
  EXPECT_FALSE(manager.isPolling());
}

TEST_F(ClipboardSyncManagerTest, SwitchOffStopsPollingAndWrongKindsReadAsAbsent) {
  manager.setHost(QStringLiteral("a"), true);
  manager.setIsEnabled(false);
  EXPECT_FALSE(manager.isPolling());
  clipboard.setText(QStringLiteral("x"));
  tick();
  EXPECT_EQ(broadcasts, 0);
  manager.setIsEnabled(true);
  EXPECT_TRUE(manager.isPolling());

  // A text where a switch is expected counts as no value, so the default, enabled, applies. A text
  // where a list is expected gives no hosts.
  settings.setString(settingkeys::continuousClipboardSync, QStringLiteral("garbage"));
  EXPECT_TRUE(manager.isEnabled());
  settings.setString(settingkeys::clipboardSyncHosts, QStringLiteral("a"));
  EXPECT_TRUE(manager.syncedHosts().isEmpty());
}

}  // namespace
}  // namespace flicklet::test
