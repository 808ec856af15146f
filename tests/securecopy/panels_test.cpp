// The password panel and the tunnel window as real widgets (offscreen),
// driven by their buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/settings.h"
#include "securecopy/keychain.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/sshtunnel.h"
#include "securecopy/ui/passwordpanelwindow.h"
#include "securecopy/ui/securecopywindow.h"
#include "securecopy/ui/sshtunnelwindow.h"

namespace flicklet::test {
namespace {

// Drives the password panel, the tunnel window and the secure-copy window through their own
// widgets and checks what reaches the handlers, tunnel or controller behind them. Clicks call
// their handlers directly, so results are checked right after each click without waiting.
// Settings, where needed, live in a temporary folder of the test. The order of steps matters:
// later checks build on counters and field contents that earlier steps left behind.
TEST(PasswordPanelWindow, ShowsThePromptAndHandsOverTheAnswer) {
  PasswordPanelWindow panel;
  QString password;
  bool keychain = false;
  int cancels = 0;
  panel.setHandlers(
      [&](const QString& p, bool k) {
        password = p;
        keychain = k;
      },
      [&] { ++cancels; });
  panel.showPanel(QStringLiteral("u@h's password: <b>x</b>"));
  EXPECT_TRUE(panel.isVisible());
  // The prompt above contains markup. With PlainText the label shows it literally, whereas the
  // automatic detection of QLabel could render it as bold text.
  EXPECT_EQ(panel.passPromptField()->textFormat(), Qt::PlainText);
  EXPECT_EQ(panel.passwordField()->echoMode(), QLineEdit::Password);
  panel.passwordField()->setText(QStringLiteral("s3cret pw"));
  // Switched off before the click, so the handler must receive false together with the password.
  panel.addToKeychainSwitch()->setChecked(false);
  panel.authenticateButton()->click();
  EXPECT_EQ(password, QStringLiteral("s3cret pw"));
  EXPECT_FALSE(keychain);

  panel.setProgressAnimating(true);
  // isHidden tells whether the bar itself was hidden explicitly, independent of whether its window
  // is on screen.
  EXPECT_FALSE(panel.authProgBar()->isHidden());
  panel.closePanel();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_TRUE(panel.passwordField()->text().isEmpty());  // nothing left in the field
  // closePanel is the program's way to put the panel away and must not count as a cancel, unlike
  // close() further down.
  EXPECT_EQ(cancels, 0);

  panel.showPanel(QStringLiteral("again"));
  panel.cancelButton()->click();
  EXPECT_EQ(cancels, 1);
  panel.showPanel(QStringLiteral("again"));
  panel.close();  // the window's own close button is Cancel too
  EXPECT_EQ(cancels, 2);
}

// A keychain that holds nothing: a read reports not found, and a store reports success (0) but
// drops the password. The windows can so be tested without a real keyring.
class NoKeychain final : public Keychain {
 public:
  tl::expected<QByteArray, int> keychainCopyPassword(const QString&, const QString&) override {
    // make_unexpected takes its type from its argument, so the cast makes the error an int, as the
    // return type needs.
    return tl::make_unexpected(static_cast<int>(kKeychainItemNotFound));
  }
  int keychainStorePassword(const QString&, const QString&, const QByteArray&) override {
    return 0;
  }
};

// Follows the settings into the form, then tries three starts that must be refused, then checks
// the upkeep of the host list. Each refused start adds one alert, so the count goes 1, 2, 3.
TEST(SSHTunnelWindow, FillsFromSettingsAndChecksTheFields) {
  QTemporaryDir dir;
  Settings settings(dir.path() + "/settings.json");
  // Three entries of different kinds: a map with host, user and port, a bare host name, and the
  // number 42. The count of 2 below shows that the number is passed over.
  settings.setObject(
      QStringLiteral("Favorites"),
      QVariantList{QVariantMap{{"host", "gw.example"}, {"user", "ann"}, {"port", "2200"}},
                   QStringLiteral("plain.example"), 42});
  QStringList hosts;
  // Ten hosts, h0 to h9, fill the list, so adding a new one later has to push out h9.
  for (int i = 0; i < 10; ++i) {
    hosts << QStringLiteral("h%1").arg(i);
  }
  settings.setObject(QStringLiteral("tunneledhosts"), hosts);
  ScriptedAlerts alerts;
  NoKeychain keychain;
  SSHTunnelWindow window;
  SSHTunnel tunnel(settings, alerts, keychain, window);

  // Showing the window through the tunnel is what fills the fields; the first favourite supplies
  // host, user and port.
  tunnel.displayWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Create SSH Tunnel"));
  EXPECT_EQ(window.tunnelHostField()->count(), 2);
  EXPECT_EQ(window.tunnelHostField()->currentText(), QStringLiteral("gw.example"));
  EXPECT_EQ(window.usernameField()->text(), QStringLiteral("ann"));
  EXPECT_EQ(window.tunnelPortField()->text(), QStringLiteral("2200"));
  EXPECT_EQ(window.remoteHostField()->count(), 10);

  window.startButton()->click();  // remote host and port empty
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].informativeText,
            QStringLiteral("You must fill in all fields. Please try again."));
  window.remoteHostField()->setCurrentText(QStringLiteral("db.internal"));
  // The port is no longer empty, so this start has to fail on the value and not on a missing
  // field.
  window.remotePortField()->setCurrentText(QStringLiteral("nonsense"));
  window.startButton()->click();
  EXPECT_EQ(alerts.shown.size(), 2u);
  window.remotePortField()->setCurrentText(QStringLiteral("ssh"));
  // A user name with a leading dash could be read by the ssh client as an option, here one that
  // names a command to run. It has to be refused before a process starts.
  window.usernameField()->setText(QStringLiteral("-oProxyCommand=x"));
  window.startButton()->click();
  EXPECT_EQ(alerts.shown.size(), 3u);
  // A refused start leaves the button usable, so the user can correct the fields and try again.
  EXPECT_TRUE(window.startButton()->isEnabled());
  EXPECT_FALSE(tunnel.isTunnelRunning());

  tunnel.addTunneledHostToDefaults(QStringLiteral("h5"));  // known: list unchanged
  EXPECT_EQ(settings.stringArrayForKey(QStringLiteral("tunneledhosts")), hosts);
  tunnel.addTunneledHostToDefaults(QStringLiteral("new"));  // first, the oldest dropped
  const QStringList updated = settings.stringArrayForKey(QStringLiteral("tunneledhosts"));
  EXPECT_EQ(updated.size(), 10);
  EXPECT_EQ(updated.first(), QStringLiteral("new"));
  EXPECT_FALSE(updated.contains(QStringLiteral("h9")));
}

TEST(SSHTunnelWindow, SwitchesViewsAndShowsTheInformationWindow) {
  SSHTunnelWindow window;
  int accepted = 0;
  int refused = 0;
  int closes = 0;
  QString password;
  // Filled by position: two empty actions this test does not trigger, then password, accept,
  // refuse and close. The last three have the same signature, so a changed order would still
  // compile and call the wrong counter.
  window.setActions(SSHTunnelPanel::Actions{{},
                                            {},
                                            [&](const QString& p, bool) { password = p; },
                                            [&] { ++accepted; },
                                            [&] { ++refused; },
                                            [&] { ++closes; }});
  window.showCreationView(QStringLiteral("Create SSH Tunnel"));
  window.showHostKeyView(QStringLiteral("The authenticity of host 'h' can't be established."),
                         QStringLiteral("ED25519 key fingerprint is SHA256:x."));
  // Pages are told apart by their index in the stack: 2 is the host-key page, 1 the password page.
  EXPECT_EQ(window.views()->currentIndex(), 2);
  EXPECT_EQ(window.unknownHostKeyField()->text(),
            QStringLiteral("ED25519 key fingerprint is SHA256:x."));
  window.acceptHostButton()->click();
  window.refuseHostButton()->click();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 1);

  window.showPasswordView(QStringLiteral("u@h's password: "));
  EXPECT_EQ(window.views()->currentIndex(), 1);
  window.passwordField()->setText(QStringLiteral("pw"));
  window.authenticateButton()->click();
  EXPECT_EQ(password, QStringLiteral("pw"));
  window.setPassErrorText(QStringLiteral("Permission denied. Try again."));
  EXPECT_EQ(window.passErrorField()->text(), QStringLiteral("Permission denied. Try again."));

  // The information window is a window of its own, so it can be shown after the creation panel has
  // been closed.
  window.closePanel();
  EXPECT_FALSE(window.isVisible());
  window.showInformationWindow(
      QStringLiteral("Tunnel: local port 1024 to port 22 of h"),
      {QStringLiteral("Tunnel Information"), QStringLiteral("Local Port: 1024")});
  EXPECT_TRUE(window.sshtunnelWindow()->isVisible());
  EXPECT_EQ(window.sshtunnelWindow()->windowTitle(),
            QStringLiteral("Tunnel: local port 1024 to port 22 of h"));
  // One entry for each line passed in, here two.
  EXPECT_EQ(window.sshTunnelInfoButton()->count(), 2);
  window.closeTunnelButton()->click();
  EXPECT_EQ(closes, 1);
  // The click above is reported through the action; hiding the window is asked for separately.
  window.closeInformationWindow();
  EXPECT_FALSE(window.sshtunnelWindow()->isVisible());
}

}  // namespace
}  // namespace flicklet::test

namespace flicklet::test {
namespace {

// Counts scpFinished calls. The test below compares its address, to see that the window passes the
// delegate on and that the controller keeps it.
class CountingDelegate final : public SecureCopyDelegate {
 public:
  void scpFinished() override { ++finished; }
  int finished = 0;
};

// Follows the values given to the window into its fields and the controller, then changes the
// local file by three routes: the recent list, a drop and the file dialog.
TEST(SecureCopyWindow, FillsItsFieldsAndHandsTheChoicesToTheController) {
  QTemporaryDir dir;
  Settings settings(dir.path() + "/settings.json");
  settings.setObject(QStringLiteral("recentscps"), QStringList{"/tmp/one", "/tmp/two"});
  // The map with only a user has no host to offer, so three favourites give 2 entries in the
  // server list.
  settings.setObject(QStringLiteral("Favorites"),
                     QVariantList{QVariantMap{{"host", "fav.example"}}, QVariantMap{{"user", "x"}},
                                  QStringLiteral("plain.example")});
  ScriptedAlerts alerts;
  NoKeychain keychain;
  FakePasswordPanel panel;
  FakeDisplay display;
  SCPController controller(settings, alerts, keychain, panel, display);
  SecureCopyWindow window(controller, settings);
  CountingDelegate delegate;

  window.getSecureCopyWindowForFile(QStringLiteral("/tmp/item"), 1, QStringLiteral("/srv/in"),
                                    QStringLiteral("host.example"), QStringLiteral("ann"),
                                    &delegate);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(controller.firstPasswordPrompt());
  EXPECT_EQ(controller.delegate(), &delegate);
  EXPECT_EQ(controller.copyTypeRow(), 1);
  EXPECT_EQ(window.destServerField()->count(), 2);
  // The host given by the caller wins over the favourites, although it is not one of the two list
  // entries.
  EXPECT_EQ(window.destServerField()->currentText(), QStringLiteral("host.example"));
  EXPECT_EQ(window.destUserNameField()->text(), QStringLiteral("ann"));
  EXPECT_EQ(window.destPathField()->text(), QStringLiteral("/srv/in"));
  // Two recent copies plus the title in row 0 make 3. A copy at index n in the settings is
  // therefore in row n + 1, and row 2 is /tmp/two.
  ASSERT_EQ(window.recentCopiesList()->count(), 3);
  EXPECT_EQ(window.recentCopiesList()->itemText(0), QStringLiteral("Recent Copies"));

  window.selectFromRecentSCPs(2);
  EXPECT_EQ(window.localFileField()->text(), QStringLiteral("/tmp/two"));
  window.selectFromRecentSCPs(0);  // the title chooses nothing
  EXPECT_EQ(window.localFileField()->text(), QStringLiteral("/tmp/two"));
  window.dropImageViewChanged({{"UMDragDropPath", "/tmp/dropped"}});
  EXPECT_EQ(window.localFileField()->text(), QStringLiteral("/tmp/dropped"));
  // Calls the end handler directly with an accepted choice, so no dialog has to open. The check
  // reads the controller, which shows that the choice does not stop at the field.
  window.chooseLocalFileOpenPanelDidEnd(true, {QStringLiteral("/tmp/chosen")});
  EXPECT_EQ(controller.scpFileName(), QStringLiteral("/tmp/chosen"));

  controller.setDelegate(nullptr);  // refused: the delegate stays
  EXPECT_EQ(controller.delegate(), &delegate);
  window.cancelSCPDialog();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace flicklet::test
