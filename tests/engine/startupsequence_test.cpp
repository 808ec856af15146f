/*
 * Runs the start-up sequence against recording fakes and checks what a launch leaves behind: the
 * published service, the listener, the browse, rows, settings, windows and the remains of broken
 * receives. The fixture fixes the port and the user names, and a test stores its settings and
 * queues its alert answers before it calls launch(), which acts on them. Some tests then take the
 * launched controller further, through session switches, timer ticks and quitting. The naming and
 * recent-title rules are checked on their own, without a controller.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "engine/transfer/incomingfilesetup.h"

#include "discoveryfixture.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

using test::DiscoveryTest;

class StartupTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    // A port the system picks, so the listener never meets another test's.
    services.peerListenPort = 0;
    DiscoveryTest::SetUp();
    // Fixed names keep the published name independent of the account that runs the tests.
    options.fullUserName = QStringLiteral("Alex Doe");
    options.loginName = QStringLiteral("alex");
  }
  void TearDown() override {
    // The listener is closed while the controller still exists, before the base class cleans up.
    c->stopListeningForIncomingConnections();
    DiscoveryTest::TearDown();
  }
  // Called by each test rather than by SetUp, so that settings and answers can be put in place
  // first.
  void launch() { c->startupSequence().launch(options); }

  StartupOptions options;
};

TEST(StartupNames, PublishNameRule) {
  // The custom name wins, then the full name up to its first comma, then the login name. Commas,
  // bars and line breaks are dropped from a custom name, so "B,o|b\r\n" becomes "Bob", and one
  // made of blanks counts as not set.
  struct Case {
    const char* custom;
    const char* full;
    const char* login;
    const char* expected;
  } cases[] = {
      {"", "Alex Doe,Room 4,555", "alex", "Alex Doe"},
      {"Bob", "Alex Doe", "alex", "Bob"},
      {"", "", "alex", "alex"},
      {"B,o|b\r\n", "", "alex", "Bob"},
      {" ", "Alex", "alex", "Alex"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(StartupSequence::publishName(QString::fromUtf8(k.custom), QString::fromUtf8(k.full),
                                           QString::fromUtf8(k.login)),
              QString::fromUtf8(k.expected))
        << k.custom << "|" << k.full;
  }
  // Empty titles and the menu's own entries, "Clear List" and "no recent files", are left out; the
  // rest keep their order.
  EXPECT_EQ(
      StartupSequence::recentTitlesToStore({"C", "", "Clear List", "B", "no recent files", "A"}),
      (QStringList{"C", "B", "A"}));
}

TEST_F(StartupTest, EmptyConfigurationPublishesBrowsesListensAndLoadsStoredRows) {
  // Must be stored before the launch, which is when the saved rows enter the list.
  settings.setObject(QStringLiteral("additionalDestinations"),
                     QStringList{"10.0.1.5.extension_placeholder,Studio,0"});
  launch();
  EXPECT_EQ(c->platform.truncatedUserNameFromBonjour, "Alex Doe");
  ASSERT_EQ(mdns.livePublicationCount(), 1);
  EXPECT_TRUE(mdns.publication().request.name.startsWith("Office-iMac.local,Alex Doe,0,6.41,!!"));
  // The fixture asks for port 0, so the real number is known only after binding. The publication
  // has to carry that number, not the 0.
  ASSERT_NE(c->listeningPort(), 0);
  EXPECT_EQ(mdns.publication().request.port, c->listeningPort()) << "the port it bound";
  EXPECT_NE(mdns.liveBrowse(), nullptr);
  EXPECT_TRUE(list().contains("10.0.1.5.extension_placeholder,Studio,0"));
  EXPECT_EQ(settings.integerForKey("last_selected"), -1);
  EXPECT_TRUE(settings.boolForKey("first_run"));  // first-run set-up done
  EXPECT_EQ(desktop.count("showWelcomeWindow"), 1);
  EXPECT_EQ(desktop.lastArgs("setVersionLabels"),
            (QVariantList{"Flicklet 6.41 Preferences...", "Flicklet v.6.41"}));
  EXPECT_DOUBLE_EQ(desktop.lastArgs("setDropZoneWindowAlpha").value(0).toDouble(), 0.2);
  EXPECT_EQ(tunnel.count("restoreOnLaunch"), 1);
  EXPECT_TRUE(c->startupSequence().launched());
}

TEST_F(StartupTest, WhatAReceiveKilledMidwayLeftIsRemovedAtTheNextStartUp) {
  QTemporaryDir save;
  QTemporaryDir outside;
  settings.setString(QStringLiteral("incomingDestination"), save.path());
  // Dot files appear only with the Hidden flag. Sorting by name lets the result be compared with
  // the list of kept names.
  const auto ours = [&] {
    return QDir(save.path()).entryList({".flicklet*"}, QDir::AllEntries | QDir::Hidden, QDir::Name);
  };
  // Prepares a target the way a receive does and writes 500 bytes without finishing. The caller
  // gets the prepared object, and with it decides how long the file stays open.
  const auto receiveHalf = [&](const QString& name) {
    auto prepared = IncomingFileSetup::prepareTarget(
        save.path(), *IncomingFileSetup::deriveReceivedNames(name), false);
    EXPECT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->file->write(QByteArray(500, 'h')), 500);
    return prepared;
  };
  // Two receives under way when the process was killed: nothing stands
  // under a final name, and the process's descriptors are gone.
  for (const QString& name : {QStringLiteral("report.pdf"), QStringLiteral("pics.izip")}) {
    // The result is dropped at once, which closes the file but leaves the unfinished entry on
    // disk.
    receiveHalf(name);
  }
  // Without the Hidden flag the listing skips dot entries, so an empty list means that nothing
  // visible was left.
  EXPECT_EQ(QDir(save.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
  ASSERT_EQ(ours().size(), 2);
  // Not ours to remove: a link (its target stays), a folder or a file of
  // the other kind, another user's file, and a receive still held open.
  ASSERT_TRUE(test::writeFile(outside.filePath("target"), "keep"));
  ASSERT_TRUE(QFile::link(outside.filePath("target"), save.filePath(".flicklet-partial-link")));
  ASSERT_TRUE(QDir().mkpath(save.filePath(".flicklet-partial-dir")));
  ASSERT_TRUE(test::writeFile(save.filePath(".flicklet-staging-file"), "f"));
  ASSERT_TRUE(test::writeFile(save.filePath(".flicklet-mine"), "m"));
  QStringList kept{".flicklet-mine", ".flicklet-partial-dir", ".flicklet-partial-link",
                   ".flicklet-staging-file"};
  // Giving a file to another user takes root rights, so this case joins in only when the tests run
  // as root.
  if (::getuid() == 0) {
    ASSERT_TRUE(test::writeFile(save.filePath(".flicklet-partial-theirs"), "t"));
    ASSERT_EQ(::chown(QFile::encodeName(save.filePath(".flicklet-partial-theirs")).constData(),
                      65534, 65534),
              0);
    kept << ".flicklet-partial-theirs";
  }
  // Kept in a variable until the test ends, so this file is still open during the launch, unlike
  // the two above.
  const auto held = receiveHalf(QStringLiteral("held.txt"));
  // The name on disk is not the received name, so it is taken from the path that was prepared.
  kept << QFileInfo(held->writtenPath).fileName();
  kept.sort();

  launch();
  // One comparison covers both sides: the two abandoned receives are gone and everything in kept
  // is still there.
  EXPECT_EQ(ours(), kept);
  EXPECT_EQ(test::readAll(outside.filePath("target")), "keep");
}

TEST_F(StartupTest, NoBonjourListensButPublishesNothing) {
  // The setting switches off the publication alone; the listener still opens a port.
  settings.setBool(QStringLiteral("noBonjour"), true);
  launch();
  EXPECT_EQ(mdns.livePublicationCount(), 0);
  EXPECT_NE(c->listeningPort(), 0);
}

TEST_F(StartupTest, ResetPromptCancelKeepsAndResetClearsTheSettings) {
  options.resetPrefsRequested = true;
  settings.setString(QStringLiteral("customPublishName"), QStringLiteral("Kept"));
  // Marks the first run as done, so a welcome window after the cancelled reset would mean that the
  // settings were cleared after all.
  settings.setBool(QStringLiteral("first_run"), true);
  alerts.queueButton(QStringLiteral("Cancel"));
  launch();
  EXPECT_EQ(alerts.last().title, "Reset Prefs");
  EXPECT_EQ(c->platform.truncatedUserNameFromBonjour, "Kept");
  EXPECT_EQ(desktop.count("showWelcomeWindow"), 0);
  c->stopListeningForIncomingConnections();

  // A second launch needs a new controller. The settings belong to the fixture and carry over,
  // while the mDNS service and the own address have to be set again on the new instance.
  dealWithTheData::destroyForTesting();
  c = dealWithTheData::init(services);
  c->setMdnsService(&mdns);
  setOwnAddress(QLatin1String(kOwnIP));
  // Two questions follow each other, and the answers are used in the order queued: "Reset" for the
  // first, "Yes" for the second.
  alerts.queueButton(QStringLiteral("Reset"));
  alerts.queueButton(QStringLiteral("Yes"));
  launch();
  EXPECT_EQ(alerts.last().title, "Really delete the prefs?");
  // The stored custom name is gone, so the name falls back to the full user name.
  EXPECT_EQ(c->platform.truncatedUserNameFromBonjour, "Alex Doe");
  EXPECT_EQ(desktop.count("showWelcomeWindow"), 1);  // the first run again
}

TEST_F(StartupTest, SessionSwitchWithdrawsAndRepublishesOnTheSamePort) {
  launch();
  const quint16 port = c->listeningPort();
  ASSERT_NE(port, 0);
  c->switchHandler(false);
  EXPECT_EQ(mdns.livePublicationCount(), 0);
  // A second switch away finds nothing published. It must not upset the count: one switch back is
  // enough to publish again, and just once.
  c->switchHandler(false);
  c->switchHandler(true);
  EXPECT_EQ(mdns.livePublicationCount(), 1);
  // The system picks the port at each bind, so the same number means that the listener was kept or
  // reopened on its old port.
  EXPECT_EQ(c->listeningPort(), port);
  EXPECT_EQ(mdns.publication().request.port, port);
  // Counts all publications made so far, so one that was withdrawn and replaced would show up too,
  // although the live count would stay at 1.
  const size_t made = mdns.publications.size();
  c->switchHandler(true);  // already active: nothing again
  EXPECT_EQ(mdns.publications.size(), made);
}

TEST_F(StartupTest, TerminateSavesRecentTitlesAndWithdrawsTheService) {
  launch();
  // The titles come as the menu shows them, with its own entry and an empty one, which must not
  // reach the settings.
  desktop.recentTitles = QStringList{"Clear List", "C", "B", "A", ""};
  c->applicationWillTerminate();
  EXPECT_EQ(settings.stringArrayForKey("lastRecentIncoming"), (QStringList{"C", "B", "A"}));
  EXPECT_EQ(mdns.livePublicationCount(), 0);
  EXPECT_EQ(desktop.lastArgs("saveDropZoneFrame"), QVariantList{"crosshair"});

  // Without a menu to read, what is stored stays.
  desktop.recentTitles.reset();
  // A second sequence over the same controller state, which is not launched. Its callbacks look up
  // c when they are called, so the controller has to outlive it.
  StartupSequence again(StartupSequence::Context{
      .services = c->services(),
      .owner = *c,
      .platform = c->platform,
      .peers = c->peers,
      .connections = c->connections,
      .transfer = c->transfer,
      .send = c->send,
      .receive = c->receive,
      .handedIn = c->handedIn,
      .wol = c->wol,
      .ui = c->ui,
      .destinationList = c->destinationList(),
      .setTransferInProgress = [this](bool on) { c->setTransferInProgress(on); },
      .setMenubarState = [this](TransferPhase state) { c->setMenubarState(state); },
      .getGoing = [this](bool going) { c->getGoing(going); },
      .stopService = [this] { c->stopService(); },
      .setupBrowser = [this] { c->setupBrowser(); },
      .listenForIncomingConnections = [this] { c->listenForIncomingConnections(); },
      .stopListeningForIncomingConnections = [this] { c->stopListeningForIncomingConnections(); },
      .refreshTransferSounds = [this] { c->refreshTransferSounds(); },
      .releaseFileHandleWithDelay = [this] { c->releaseFileHandleWithDelay(); },
      .disconnectMainSocketWithDelay = [this] { c->disconnectMainSocketWithDelay(); },
      .abandonIncomingTransferForQuit = [this] { c->abandonIncomingTransferForQuit(); },
  });
  // The list has no value now, which differs from an empty list: the titles saved above must not
  // be overwritten.
  again.applicationWillTerminate();
  EXPECT_EQ(settings.stringArrayForKey("lastRecentIncoming"), (QStringList{"C", "B", "A"}));
}

TEST_F(StartupTest, DropShelfAndTheNotificationObserver) {
  launch();  // showDropShelf absent counts as on
  EXPECT_EQ(dropShelf.count("install"), 1);
  // The launch may already have placed the drop catcher, so the ticks are counted from here. Two
  // intervals on the fake clock give two more calls.
  const int placed = desktop.count("repositionDropCatcher");
  clock.advance(StartupSequence::kDropCatcherIntervalMs * 2);
  EXPECT_EQ(desktop.count("repositionDropCatcher"), placed + 2);

  // Each change to on triggers a check and the change to off does not, so on, off, on makes 2.
  settings.setBool(QStringLiteral("alertMeForIncomingFiles"), true);
  settings.setBool(QStringLiteral("alertMeForIncomingFiles"), false);
  settings.setBool(QStringLiteral("alertMeForIncomingFiles"), true);
  EXPECT_EQ(desktop.count("checkNotificationAuthAndPromptIfDenied"), 2);
}

TEST_F(StartupTest, DropShelfOffInstallsNothing) {
  settings.setBool(QStringLiteral("showDropShelf"), false);
  launch();
  EXPECT_EQ(dropShelf.count("install"), 0);
  // With the shelf off, the timer that repositions the drop catcher is not created either.
  EXPECT_FALSE(c->platform.dropCatcherTimer);
}

TEST_F(StartupTest, TrustedClientsSkipUnknown) {
  // "unknown" stands in the list like an address but names no particular client, so it is dropped
  // on loading and the real entry stays.
  settings.setObject(QStringLiteral("trustedClients"), QStringList{"aa:bb:cc:dd:ee:ff", "unknown"});
  launch();
  EXPECT_EQ(c->peers.trustedClients, QStringList{"aa:bb:cc:dd:ee:ff"});
}

}  // namespace
}  // namespace flicklet
