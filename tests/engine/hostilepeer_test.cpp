#include <gtest/gtest.h>

#include <QDir>
#include <QUuid>

#include "engine/transfer/incomingfilesetup.h"
#include "receiveroadfixture.h"

// A peer that lies: names that climb out of the save folder, sizes that do
// not match, lines that never end, archives that try to escape. Nothing may
// be written outside the save folder and the controller must go on working.
namespace flicklet {
namespace {

using test::ArchiveMember;

class HostilePeerTest : public test::ReceiveRoadTest {
 protected:
  void SetUp() override {
    ReceiveRoadTest::SetUp();
    ASSERT_TRUE(jail.isValid());
    save = jail.filePath("save");
    ASSERT_TRUE(QDir().mkpath(save));
    settings.setString("incomingDestination", save);
  }
  QStringList jailTree() const { return test::treeOf(jail.path()); }
  // A plain receive after the attack still works.
  void expectStillReceiving(const char* name) {
    clock.advance(2000);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|" + QByteArray(name) + "|2|u\n");
    peer->send("ok");
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
    EXPECT_EQ(test::readAll(save + "/" + name), "ok");
  }

  // A peer that sends an archive of these members under the name.
  std::unique_ptr<test::ScriptedPeer> sendArchive(
      const QByteArray& name, const std::vector<ArchiveMember>& members,
      test::ArchiveFormat format = test::ArchiveFormat::Tar,
      int (*compress)(struct archive*) = nullptr) {
    const QString made = jail.filePath("made");
    EXPECT_TRUE(test::writeArchive(made, members, format, compress));
    sentBytes = test::readAll(made);
    QFile::remove(made);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|" + name + "|" + QByteArray::number(sentBytes.size()) +
               "|u\n");
    peer->send(sentBytes);
    return peer;
  }

  QTemporaryDir jail;    // holds the save folder and nothing else
  QByteArray sentBytes;  // of the last archive sendArchive sent
  QString save;
};

TEST_F(HostilePeerTest, NamesThatClimbOutLandInTheSaveFolder) {
  const QString absolute = QDir::tempPath() + "/flicklet-abs-" +
                           QUuid::createUuid().toString(QUuid::WithoutBraces) + ".txt";
  const struct {
    QByteArray name;
    QString savedAs;
  } cases[] = {
      {"../../x.txt", "x.txt"},
      {"..\\..\\y.txt", "y.txt"},
      {absolute.toUtf8(), QFileInfo(absolute).fileName()},
  };
  for (const auto& c : cases) {
    clock.advance(2000);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|" + c.name + "|3|u\n");
    peer->send("abc");
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
    EXPECT_EQ(test::readAll(save + "/" + c.savedAs), "abc") << c.name.constData();
  }
  EXPECT_FALSE(QFile::exists(absolute));
  EXPECT_EQ(jailTree(), (QStringList{"save/", "save/" + QFileInfo(absolute).fileName(),
                                     "save/x.txt", "save/y.txt"}));
}

TEST_F(HostilePeerTest, NameWithNothingLeftIsRefused) {
  auto peer = connectPeer();
  peer->send("FlickletIO - MetaData|a/..|3|u\n");
  peer->send("abc");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  EXPECT_EQ(peer->received, "cancel flicklet transfer\n");
  EXPECT_EQ(jailTree(), QStringList{"save/"});
  expectStillReceiving("after.txt");
}

TEST_F(HostilePeerTest, ArchiveNamesThatLeaveDotOrDotDotForTheirFolderAreRefused) {
  // "...izip" without its extension is "..": unpacked there, its items
  // would land beside the save folder (in the home folder, as the files
  // that run at the next login).
  const struct {
    QByteArray name;
    test::ArchiveFormat format;
  } cases[] = {
      {"...izip", test::ArchiveFormat::Zip},    {"...ditto", test::ArchiveFormat::Cpio},
      {"..izip", test::ArchiveFormat::Zip},     {"...tar", test::ArchiveFormat::Tar},
      {"../...izip", test::ArchiveFormat::Zip},
  };
  for (const auto& c : cases) {
    clock.advance(2000);
    auto peer = sendArchive(
        c.name, {ArchiveMember(".bash_profile", ArchiveMember::File, "evil", {}, 0755)}, c.format);
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; })) << c.name.constData();
    ASSERT_TRUE(test::waitUntil([&] {
      return !controller->receive.busyUnTarring && !controller->transfer.transferInProgress;
    }));
    clock.advance(1000);
    EXPECT_EQ(peer->received, "cancel flicklet transfer\n") << c.name.constData();
    EXPECT_EQ(jailTree(), QStringList{"save/"}) << c.name.constData();
  }
  EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty());
  expectStillReceiving("after.txt");
}

TEST_F(HostilePeerTest, HeldConnectionCannotStartASecondTransfer) {
  auto peer = connectPeer();
  controller->setTransferInProgress(true);  // e.g. a send of ours began meanwhile
  peer->send("FlickletIO - MetaData|late.txt|3|u\n");
  peer->send("abc");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  EXPECT_EQ(peer->received, "cancel flicklet transfer\n");
  EXPECT_TRUE(controller->transfer.transferInProgress);  // left alone
  EXPECT_EQ(jailTree(), QStringList{"save/"});

  // Nor can it cancel that transfer.
  auto other = std::make_unique<test::ScriptedPeer>(listener.localPort());
  controller->setTransferInProgress(false);
  ASSERT_TRUE(test::waitUntil([&] { return controller->connections.receivingSocket != nullptr; }));
  controller->setTransferInProgress(true);
  other->send("cancel flicklet transfer\n");
  test::spinFor(200);
  EXPECT_TRUE(controller->transfer.transferInProgress);
}

TEST_F(HostilePeerTest, NoArchiveIsTakenWhileAnEarlierOneIsStillUnpacking) {
  // The user cancelled a receive whose archive is still being unpacked: the
  // next archive would arrive, find the unpack busy, and stay unpacked in
  // its staging folder while being announced as received.
  controller->receive.busyUnTarring = true;
  auto peer = sendArchive("next.tar", {ArchiveMember("a.txt", ArchiveMember::File, "a")});
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  clock.advance(2000);
  EXPECT_EQ(peer->received, "cancel flicklet transfer\n");
  EXPECT_EQ(jailTree(), QStringList{"save/"});
  EXPECT_TRUE(notifier.posted().isEmpty());
}

TEST_F(HostilePeerTest, NothingReceivedTakesTheNamesTheStartUpCleanupRemoves) {
  // What a peer sends under the hidden names of our partial files and
  // staging folders would vanish at the next start.
  const struct {
    QByteArray name;
    std::vector<ArchiveMember> members;  // none: a plain file
  } cases[] = {
      {".flicklet-partial-abcdef", {}},
      {".flicklet-staging-abcdef.izip", {{"f", ArchiveMember::File, "f"}}},
      {"items.tar", {{".flicklet-staging-abcdef/f", ArchiveMember::File, "f"}}},
      {"files.tar", {{".flicklet-partial-abcdef", ArchiveMember::File, "f"}}},
  };
  for (const auto& c : cases) {
    clock.advance(2000);
    std::unique_ptr<test::ScriptedPeer> peer;
    if (c.members.empty()) {
      peer = connectPeer();
      peer->send("FlickletIO - MetaData|" + c.name + "|3|u\n");
      peer->send("abc");
    } else {
      peer = sendArchive(
          c.name, c.members,
          c.name.endsWith(".izip") ? test::ArchiveFormat::Zip : test::ArchiveFormat::Tar);
    }
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; })) << c.name.constData();
    ASSERT_TRUE(test::waitUntil([&] {
      return !controller->receive.busyUnTarring && !controller->transfer.transferInProgress;
    }));
    clock.advance(1000);
    const QStringList received = jailTree();
    EXPECT_TRUE(IncomingFileSetup::removeLeftovers(save).isEmpty()) << c.name.constData();
    EXPECT_EQ(jailTree(), received) << c.name.constData();
  }
}

TEST_F(HostilePeerTest, SizeFieldThatLies) {
  // More bytes than announced: only the announced ones are kept.
  auto more = connectPeer();
  more->send("FlickletIO - MetaData|more.txt|5|u\n");
  more->send("12345cancel flicklet transfer\n");
  ASSERT_TRUE(test::waitUntil([&] { return more->closed; }));
  EXPECT_EQ(test::readAll(save + "/more.txt"), "12345");

  // Fewer, then the close: a cancelled receive, the partial file removed.
  clock.advance(2000);
  auto fewer = connectPeer();
  fewer->send("FlickletIO - MetaData|fewer.txt|100|u\n");
  fewer->send("0123456789");
  ASSERT_TRUE(
      test::waitUntil([&] { return controller->receive.incomingFileSizeIncremental == 10; }));
  fewer->socket.disconnectAfterWriting();
  ASSERT_TRUE(test::waitUntil([&] { return !controller->transfer.transferInProgress; }));
  EXPECT_EQ(notifier.count(), 1);  // only the first file was announced
  clock.advance(1000);
  EXPECT_FALSE(QFile::exists(save + "/fewer.txt"));
  EXPECT_TRUE(test::ourHiddenEntries(save).isEmpty());
  expectStillReceiving("after.txt");
}

TEST_F(HostilePeerTest, LineWithoutLineFeedIsNotBuffered) {
  auto peer = connectPeer();
  peer->send(QByteArray(1024 * 1024, 'M'));
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }, 10000));
  EXPECT_EQ(jailTree(), QStringList{"save/"});
  EXPECT_FALSE(controller->transfer.transferInProgress);
  expectStillReceiving("after.txt");
}

TEST_F(HostilePeerTest, EscapingArchiveIsKeptUnpackedAndReported) {
  auto peer = sendArchive("evil.tar", {{"fine.txt", ArchiveMember::File, "fine"},
                                       {"../../evil.txt", ArchiveMember::File, "evil"},
                                       {"l", ArchiveMember::Symlink, {}, "/tmp"},
                                       {"l/x", ArchiveMember::File, "evil"}});
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  ASSERT_TRUE(test::waitUntil([&] {
    return !controller->receive.busyUnTarring && !controller->transfer.transferInProgress;
  }));
  clock.advance(1000);
  EXPECT_EQ(jailTree(), (QStringList{"save/", "save/evil.tar"}));
  EXPECT_EQ(test::sha256(test::readAll(save + "/evil.tar")), test::sha256(sentBytes));
  EXPECT_EQ(alerts.last().title, "\"evil.tar\" could not be expanded.");
  EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty());
  expectStillReceiving("after.txt");
}

TEST_F(HostilePeerTest, SwollenArchivesAreKeptUnpackedWithTheReason) {
  const QByteArray zeros(64 * 1024 * 1024, '\0');
  const struct {
    const char* name;
    test::ArchiveFormat format;
    int (*compress)(struct archive*);
    const char* reason;
  } cases[] = {
      {"bomb.tar", test::ArchiveFormat::Tar, archive_write_add_filter_bzip2,
       "not an uncompressed tar, cpio or zip archive"},
      {"bomb.ditto", test::ArchiveFormat::Cpio, archive_write_add_filter_gzip,
       "not an uncompressed tar, cpio or zip archive"},
      {"bomb.izip", test::ArchiveFormat::Zip, nullptr,
       "unpacking stopped: the contents would be more than 100 times"},
  };
  for (const auto& c : cases) {
    clock.advance(2000);
    auto peer = sendArchive(c.name, {{"zeros", ArchiveMember::File, zeros}}, c.format, c.compress);
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; })) << c.name;
    ASSERT_TRUE(test::waitUntil([&] {
      return !controller->receive.busyUnTarring && !controller->transfer.transferInProgress;
    })) << c.name;
    clock.advance(1000);  // the staging folder goes a second after the unpack
    EXPECT_EQ(jailTree(), (QStringList{"save/", QStringLiteral("save/") + c.name})) << c.name;
    EXPECT_EQ(alerts.last().title, QStringLiteral("\"%1\" could not be expanded.").arg(c.name));
    EXPECT_TRUE(alerts.last().informativeText.contains(c.reason))
        << alerts.last().informativeText.toStdString();
    EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty()) << c.name;
    QFile::remove(save + "/" + c.name);
  }
}

}  // namespace
}  // namespace flicklet
