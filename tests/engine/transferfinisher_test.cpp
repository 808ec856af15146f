/*
 * Drives a controller through the end of an incoming transfer and checks which files remain, what
 * the user is told and what is counted. Tests either send whole files from a loopback peer, which
 * includes unpacking, or set up a finished receive by hand and call finishUp themselves. The save
 * folder, the controller, the clock and the recorders for notices, sounds and alerts come from the
 * base fixture. Delayed steps, such as releasing the file handle, run when a test advances that
 * clock, so its position decides what can be seen.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include "engine/transfer/incomingfilesetup.h"
#include "engine/transfer/transferfinisher.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

using test::ArchiveFormat;
using test::ArchiveMember;

// The two helpers stop at different points: receive returns with the transfer finished, while
// fakeCompletedReceive leaves finishUp to the test, which can change the state first.
class TransferFinisherTest : public test::ReceiveRoadTest {
 protected:
  // One whole receive from a peer on loopback, unpacking included; settled:
  // also the second after it, when the staging folder goes.
  void receive(const QByteArray& name, const QByteArray& bytes, bool settled = true) {
    clock.advance(2000);  // past the finishing guard of the one before
    auto peer = connectPeer();
    // The header line carries the name, the byte count of what follows and the sender, split by
    // bars and ended by a newline.
    peer->send("FlickletIO - MetaData|" + name + "|" + QByteArray::number(bytes.size()) + "|Bea\n");
    peer->send(bytes);
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }, 10000));
    // Unpacking can outlast the connection, so a closed peer is not enough and both flags have to
    // clear as well.
    ASSERT_TRUE(test::waitUntil([&] {
      return !controller->receive.busyUnTarring && !controller->transfer.transferInProgress;
    }));
    if (settled) {
      clock.advance(1000);
    }
  }
  // The archive goes through a file because writeArchive works on a path; removing it afterwards
  // frees that path for the next call.
  QByteArray archiveBytes(const std::vector<ArchiveMember>& members,
                          ArchiveFormat format = ArchiveFormat::Tar) {
    const QString path = base.filePath("made.archive");
    EXPECT_TRUE(test::writeArchive(path, members, format));
    const QByteArray bytes = test::readAll(path);
    QFile::remove(path);
    return bytes;
  }
  // A receive set up by hand: the file open, its bytes all there.
  void fakeCompletedReceive(const QString& name) {
    const auto names = IncomingFileSetup::deriveReceivedNames(name);
    ASSERT_TRUE(names.has_value());
    auto made = IncomingFileSetup::prepareTarget(saveDir.path(), *names, false);
    ASSERT_TRUE(made.has_value());
    ReceiveState& t = controller->receive;
    t.myHandle = std::move(made->file);
    t.incomingPlacement = made->placement;
    controller->transfer.fileName = name;
    t.fileNameAsSavedIncludingDupsExtension = name;
    // Both paths name the hidden file that is being written. The visible name is only planned in
    // incomingPlacement until finishUp claims it.
    t.locationToDelete = made->writtenPath;
    t.pathToArchive = made->writtenPath;
    t.saveToLocationFromPrefs = saveDir.path();
    controller->transfer.transferDone = true;
    controller->setTransferInProgress(true);
  }
};

// The newest folder keeps the plain name and the older one moves to the next free number. In the
// third round Photos_1 is taken by "first", so "second" goes to Photos_2 and "third" becomes
// Photos.
TEST_F(TransferFinisherTest, ReceivedTarTwiceMovesTheOlderFolderAside) {
  receive("Photos.tar", archiveBytes({{"Photos/", ArchiveMember::Dir},
                                      {"Photos/1.jpg", ArchiveMember::File, "first"}}));
  receive("Photos.tar", archiveBytes({{"Photos/", ArchiveMember::Dir},
                                      {"Photos/1.jpg", ArchiveMember::File, "second"}}));
  EXPECT_EQ(test::readAll(savedPath("Photos/1.jpg")), "second");
  EXPECT_EQ(test::readAll(savedPath("Photos_1/1.jpg")), "first");
  receive("Photos.tar", archiveBytes({{"Photos/", ArchiveMember::Dir},
                                      {"Photos/1.jpg", ArchiveMember::File, "third"}}));
  EXPECT_EQ(test::readAll(savedPath("Photos_2/1.jpg")), "second");
  EXPECT_EQ(test::readAll(savedPath("Photos/1.jpg")), "third");

  // Loose items of a tar land side by side; the archive's private staging
  // folder in the save folder goes a second later.
  receive("two.tar",
          archiveBytes({{"a.txt", ArchiveMember::File, "a"}, {"b.txt", ArchiveMember::File, "b"}}),
          false);
  EXPECT_EQ(test::readAll(savedPath("a.txt")), "a");
  EXPECT_EQ(test::readAll(savedPath("b.txt")), "b");
  // The receive above left the clock alone, so the staging folder is still there to be counted.
  EXPECT_EQ(test::ourHiddenEntries(saveDir.path()).size(), 1);
  clock.advance(1000);
  EXPECT_TRUE(test::ourHiddenEntries(saveDir.path()).isEmpty());
  EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty());
  EXPECT_EQ(notifier.last().title, "Incoming Files from Bea:");
}

TEST_F(TransferFinisherTest, AnArchiveArrivesInAPrivateStagingFolderOfTheSaveFolder) {
  const QString made = base.filePath("made.tar");
  ASSERT_TRUE(
      test::writeArchive(made, {{"Doc/", test::ArchiveMember::Dir},
                                {"Doc/x", test::ArchiveMember::File, QByteArray(9000, 'x')}}));
  const QByteArray bytes = test::readAll(made);
  QFile::remove(made);
  auto peer = connectPeer();
  peer->send("FlickletIO - MetaData|Doc.tar|" + QByteArray::number(bytes.size()) + "|u\n");
  // Sending only half keeps the receive open while the folder is inspected. The wait below makes
  // sure that this half has been counted before sizes are compared.
  peer->send(bytes.left(bytes.size() / 2));
  ASSERT_TRUE(test::waitUntil([&] {
    return controller->receive.incomingFileSizeIncremental == quint64(bytes.size() / 2);
  }));
  // Half of it, in a hidden folder of its own (mode 0700) in the save folder.
  EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty());
  const QStringList staging =
      QDir(saveDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  ASSERT_EQ(staging.size(), 1);
  EXPECT_TRUE(staging.first().startsWith(".flicklet-staging-"));
  struct stat info {};
  // lstat does not follow a link, so the mode is that of the entry itself. The mask drops the file
  // type bits and keeps the permissions.
  ASSERT_EQ(::lstat(QFile::encodeName(savedPath(staging.first())).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(QFileInfo(savedPath(staging.first() + "/Doc.tar")).size(), bytes.size() / 2);
  // The half is rounded down for an odd size; starting at the same index neither skips nor repeats
  // a byte.
  peer->send(bytes.mid(bytes.size() / 2));
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  ASSERT_TRUE(test::waitUntil([&] {
    return !controller->receive.busyUnTarring && !controller->transfer.transferInProgress;
  }));
  clock.advance(1000);
  EXPECT_EQ(test::treeOf(saveDir.path()), (QStringList{"Doc/", "Doc/x"}));
}

// Unlike a tar, these formats get a folder of their own even if they contain just one, so
// Doc.ditto with Doc/ inside ends up as Doc/Doc/.
TEST_F(TransferFinisherTest, ZipAndCpioUnpackIntoAFolderNamedAfterTheArchive) {
  receive("pics.izip", archiveBytes({{"a.jpg", ArchiveMember::File, "A"}}, ArchiveFormat::Zip));
  receive("Doc.ditto",
          archiveBytes({{"Doc/", ArchiveMember::Dir}, {"Doc/x", ArchiveMember::File, "X"}},
                       ArchiveFormat::Cpio));
  // A name that only holds an archive word is a plain file.
  receive("my.tarot.jpg", "not an archive");
  EXPECT_EQ(test::treeOf(saveDir.path()),
            (QStringList{"Doc/", "Doc/Doc/", "Doc/Doc/x", "my.tarot.jpg", "pics/", "pics/a.jpg"}));
}

TEST_F(TransferFinisherTest, AZipNamedLikeALinkInTheSaveFolderUnpacksBesideIt) {
  // A link left by an earlier archive, named like the next one.
  QTemporaryDir elsewhere;
  // Unpacking into esc would follow the link and put the file in the other folder. The link has to
  // count as a taken name, which leads to esc_1.
  ASSERT_TRUE(QFile::link(elsewhere.path(), savedPath("esc")));
  receive("esc.izip",
          archiveBytes({{"planted.txt", ArchiveMember::File, "P"}}, ArchiveFormat::Zip));
  EXPECT_TRUE(test::treeOf(elsewhere.path()).isEmpty());
  EXPECT_EQ(test::readAll(savedPath("esc_1/planted.txt")), "P");
}

TEST_F(TransferFinisherTest, FinishUpTwiceWithinTheGuardCountsTwiceButFinishesOnce) {
  settings.setBool("audioFeedback", true);
  settings.setString("chosenSound", "purr");  // picked up as it changes
  fakeCompletedReceive("one.txt");
  // The clock stands still between the two calls, so the second falls within the guard: it raises
  // the count, but adds no further notice, recent entry or sound.
  controller->finishUp();
  controller->finishUp();
  EXPECT_EQ(settings.integerForKey("totalTransferCount"), 2);
  EXPECT_EQ(notifier.count(), 1);
  EXPECT_EQ(desktop.count("addToRecentTransfers"), 1);
  EXPECT_EQ(sounds.played(), QStringList{"purr_incoming"});
  EXPECT_TRUE(controller->transfer.finishingUp);
  clock.advance(1000);
  EXPECT_FALSE(controller->transfer.finishingUp);
  EXPECT_FALSE(controller->receive.myHandle);

  // The call that makes 42 shows the answer, once, after finishUp returned.
  settings.setInteger("totalTransferCount", 41);
  controller->finishUp();
  // The alert is not shown inside finishUp, so the count is still 0 here, and the wait lets the
  // event loop bring it up.
  EXPECT_EQ(alerts.count(), 0);
  ASSERT_TRUE(test::waitUntil([&] { return alerts.count() == 1; }));
  EXPECT_EQ(alerts.last().title, "The Answer");
  EXPECT_EQ(alerts.last().buttons, QStringList{"Don't Panic"});
  clock.advance(1000);
  controller->finishUp();
  // This call makes 43. The pause gives a late second alert time to appear before the count is
  // checked.
  test::spinFor(50);
  EXPECT_EQ(alerts.count(), 1);
  // Sounds only end a transfer that was under way.
  EXPECT_EQ(sounds.played(), QStringList{"purr_incoming"});
}

TEST_F(TransferFinisherTest, AFinalNameTakenMeanwhileGivesTheNextOneAndReportsFollow) {
  fakeCompletedReceive("race.txt");
  EXPECT_EQ(controller->receive.incomingPlacement->finalName, "race.txt");
  // The name is taken after prepareTarget has planned it, so finishUp must notice this when it
  // puts the file in place, and must not overwrite what is there.
  ASSERT_TRUE(test::writeFile(savedPath("race.txt"), "someone else's"));
  controller->receive.myHandle->write("ours");
  controller->finishUp();
  EXPECT_EQ(test::readAll(savedPath("race.txt")), "someone else's");
  EXPECT_EQ(test::readAll(savedPath("race_1.txt")), "ours");
  EXPECT_EQ(controller->receive.fileNameAsSavedIncludingDupsExtension, "race_1.txt");
  // The stored location has its links resolved, so the expected path is made canonical before they
  // are compared.
  EXPECT_EQ(settings.stringForKey("locationToWriteData"),
            QFileInfo(savedPath("race_1.txt")).canonicalFilePath());
  EXPECT_EQ(desktop.lastArgs("addToRecentTransfers").value(0).toString(), "race_1.txt");
  EXPECT_TRUE(test::ourHiddenEntries(saveDir.path()).isEmpty());
}

TEST_F(TransferFinisherTest, AnnouncementFollowsTheSettings) {
  settings.setBool("alertMeForIncomingFiles", false);
  fakeCompletedReceive("quiet.txt");
  controller->finishUp();
  EXPECT_EQ(notifier.count(), 0);

  // Moves past the guard; otherwise the next finishUp would count the transfer without announcing
  // it.
  clock.advance(1000);
  settings.setBool("alertMeForIncomingFiles", true);
  settings.setBool("useCustomIncomingPanel", true);
  fakeCompletedReceive("panel.txt");
  controller->receive.incomingFileSender = "  Bea\n";
  controller->finishUp();
  EXPECT_EQ(notifier.count(), 0);
  // The panel takes the place of the notification. It gets the file name without its extension and
  // the sender without the surrounding blanks and newline.
  EXPECT_EQ(desktop.lastArgs("showIncomingFileNotificationPanel"), (QVariantList{"panel", "Bea"}));
}

TEST_F(TransferFinisherTest, CancelAfterTheEndKeepsTheFileAndQuitRemovesAPartialOne) {
  fakeCompletedReceive("kept.txt");
  controller->finishUp();
  // The clock has not moved since finishUp, so this cancel meets a transfer that is complete but
  // not yet cleared away, and the file must survive it.
  controller->cancelTransfer();  // before the handle is released
  clock.advance(3000);
  EXPECT_TRUE(QFile::exists(savedPath("kept.txt")));

  fakeCompletedReceive("partial.txt");
  // Without this flag the receive counts as partial, and quitting has to remove its hidden file
  // and release the handle.
  controller->transfer.transferDone = false;
  ASSERT_EQ(test::ourHiddenEntries(saveDir.path()).size(), 1);
  controller->abandonIncomingTransferForQuit();
  EXPECT_EQ(test::treeOf(saveDir.path()), QStringList{"kept.txt"});
  EXPECT_FALSE(controller->receive.myHandle);
}

TEST_F(TransferFinisherTest, RevealFindsTheReceivedItemInsideTheSaveFolder) {
  receive("report.pdf", "pdf");
  // Without a label the last received item is revealed; with one, the name after the arrow is
  // looked up in the save folder.
  controller->findFileInFinder();
  controller->findFileInFinder(QStringLiteral("↓ report.pdf"));
  receive("Photos.tar", archiveBytes({{"Photos/", ArchiveMember::Dir}}));
  controller->findFileInFinder(QStringLiteral("↓ Photos.tar"));
  controller->findFileInFinder();  // the last target was the archive
  // Only the last path component is used, so this label leads to passwd inside the save folder,
  // not to a path outside it.
  controller->findFileInFinder(QStringLiteral("↓ ../../etc/passwd"));
  EXPECT_EQ(workspace.revealed,
            (QStringList{savedPath("report.pdf"), savedPath("report.pdf"), savedPath("Photos"),
                         savedPath("Photos"), savedPath("passwd")}));
  // Matches the two calls made without a label, out of five.
  EXPECT_EQ(desktop.count("orderOutIncomingFileNotificationPanel"), 2);
}

TEST(TransferFinisherPaths, OnlyThePrivateTemporaryFolderCounts) {
  QTemporaryDir base;
  setTemporaryDirectoryBaseForTesting(base.path());
  const QString inside = temporaryDirectory() + "x.tar";
  ASSERT_TRUE(test::writeFile(inside, "x"));
  ASSERT_TRUE(test::writeFile(base.filePath("y.tar"), "y"));
  EXPECT_TRUE(TransferFinisher::isInPrivateTemporaryFolder(inside));
  EXPECT_FALSE(TransferFinisher::isInPrivateTemporaryFolder(base.filePath("y.tar")));
  // The folder itself is not inside itself, and a path where no file exists does not count either.
  EXPECT_FALSE(TransferFinisher::isInPrivateTemporaryFolder(temporaryDirectory()));
  EXPECT_FALSE(TransferFinisher::isInPrivateTemporaryFolder(temporaryDirectory() + "none"));
  // The override holds for the whole process and would outlive base, whose folder is deleted when
  // this test ends, so it is replaced first.
  setTemporaryDirectoryBaseForTesting(QString());
}

}  // namespace
}  // namespace flicklet
