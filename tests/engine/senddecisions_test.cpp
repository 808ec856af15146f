/*
 * Drives a controller through its two ways of sending, a drop on a table row and the service menu,
 * and checks which road the items take: straight to a peer, archived first, by secure copy, into
 * the cloud folder, or refused with an alert. A test makes files in a temporary folder, appends a
 * destination row, sends to that row's index and reads the outcome from the fakes, such as the
 * receiver's first line or the recorded desktop calls. The outcome of a row drop is waited for in
 * the event loop, while a menu send often shows its effect as soon as the call returns. Roads that
 * archive also need the fake clock moved on.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include "engine/protocol/destinationentries.h"
#include "engine/transfer/senddecisions.h"
#include "sendroadfixture.h"

namespace flicklet {
namespace {

using test::FakeReceiver;
using test::waitUntil;

// Gives the member paths sorted, so a comparison does not depend on the order in which the
// archiver added them. The loop ends at the end of the archive and equally at the first header
// that is not ARCHIVE_OK, so a damaged zip yields a shorter list instead of an error.
QStringList zipMembers(const QByteArray& zip) {
  QStringList names;
  ::archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  // libarchive reads from this buffer without copying it, so zip must stay unchanged until the
  // reader is freed.
  archive_read_open_memory(reader, zip.constData(), std::size_t(zip.size()));
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    // The entry belongs to the reader and is reused for the next header, so its name is copied out
    // at once.
    names << QString::fromUtf8(archive_entry_pathname_utf8(entry));
  }
  archive_read_free(reader);
  names.sort();
  return names;
}

class SendDecisionsTest : public test::SendRoadTest {
 protected:
  // Runs the loop (and the fake clock's short hand-over timers) until the
  // receiver holds a metadata line.
  bool waitForMetadata(FakeReceiver& receiver) {
    // Each poll moves the fake clock on by 100 ms while waitUntil runs the real event loop. Both
    // are needed: timers on the fake clock would not come due by waiting alone, and the sockets
    // make no progress by moving the clock alone.
    return waitUntil(
        [&] {
          clock.advance(100);
          return receiver.hasLine();
        },
        10000);
  }
  int addMobilePeer(const FakeReceiver& receiver) {
    c->peers.tables.customPortsDict.insert(QStringLiteral("127.0.0.1"), receiver.port());
    return addDestination(QStringLiteral("127.0.0.1,Bea (iPhone),0,6.41"));
  }
};

TEST_F(SendDecisionsTest, SizesCountEveryDescendantWithoutFollowingLinks) {
  // A path that does not exist counts as 0 bytes rather than as an error.
  EXPECT_EQ(SendDecisions::sizeOfFolderAtPath(workPath(QStringLiteral("missing"))), 0U);
  const QString file = makeFile(QStringLiteral("f/a.bin"), QByteArray(1000, 'a'));
  makeFile(QStringLiteral("f/sub/b.bin"), QByteArray(24, 'b'));
  QDir().mkpath(workPath(QStringLiteral("empty")));
  QFile::link(file, workPath(QStringLiteral("f/link")));
  // What a folder itself occupies depends on the file system, so the expected share of f/sub is
  // read at run time.
  const quint64 subFolder = QFileInfo(workPath(QStringLiteral("f/sub"))).size();
  // A link counts with the length of the path it stores, in UTF-8 bytes, not with the 1000 bytes
  // of its target. If the link could not be made, its target reads as empty and the expected share
  // is 0.
  const quint64 link =
      quint64(QFileInfo(workPath(QStringLiteral("f/link"))).symLinkTarget().size() > 0
                  ? file.toUtf8().size()
                  : 0);
  EXPECT_EQ(SendDecisions::sizeOfFolderAtPath(file), 1000U);
  // The sum holds a.bin, b.bin, the folder f/sub and the link, but not the size of f itself. That
  // is also why the empty folder below comes to 0.
  EXPECT_EQ(SendDecisions::sizeOfFolderAtPath(workPath(QStringLiteral("f"))),
            1000U + 24U + subFolder + link);
  EXPECT_EQ(SendDecisions::sizeOfFolderAtPath(workPath(QStringLiteral("empty"))), 0U);
  EXPECT_TRUE(SendDecisions::isDirAtPath(workPath(QStringLiteral("f"))));
  EXPECT_FALSE(SendDecisions::isDirAtPath(file));
  EXPECT_FALSE(SendDecisions::HasResourceFork(file));
}

TEST_F(SendDecisionsTest, OldPeerLimitOfTwoGigabytesByRoad) {
  FakeReceiver receiver;
  const int oldPeer = addPeer(receiver, QStringLiteral("5.00"));
  // One byte more than 2 GiB (2147483648). The file is sparse, so it takes up next to no disk
  // space.
  const QString over = makeSparseFile(QStringLiteral("over.img"), 2147483649LL);

  // Row drop: refused, nothing connects.
  ASSERT_TRUE(c->tableViewAcceptDrop({over}, oldPeer));
  ASSERT_TRUE(waitUntil([&] { return alerts.count() > 0; }));
  EXPECT_EQ(alerts.last().title, QStringLiteral("This file is larger than 2 gigabytes."));
  EXPECT_FALSE(c->transfer.transferInProgress);
  // A connection would arrive through the event loop, so the loop runs on for a moment before the
  // count of 0 is read.
  test::spinFor(50);
  EXPECT_EQ(receiver.connections, 0);

  // Menu road: no such test, the file goes.
  receiver.setReading(false);
  ASSERT_TRUE(c->sendFilesFromServiceMenu({over}, oldPeer));
  // Turning reading on takes in what has arrived, and turning it off again stops the flow. The
  // first line gets through this way without two gigabytes following it: once the receiver's 256
  // KiB buffer is full, TCP holds the sender back.
  ASSERT_TRUE(waitUntil([&] {
    receiver.setReading(true);
    receiver.setReading(false);
    return receiver.hasLine();
  }));
  EXPECT_TRUE(receiver.firstLine().startsWith("FlickletIO - MetaData|over.img|2147483649|"));
  // Most of the file is still unsent here, so the transfer is ended before the receiver goes out
  // of scope.
  c->cancelTransfer();
}

TEST_F(SendDecisionsTest, ExactlyTwoGigabytesAndBigFilePeersAreNotRefused) {
  FakeReceiver receiver;
  // 2147483648 is the limit itself: with the refusal at 2147483649 in the test above, this fixes
  // the comparison as "greater than", not "greater or equal".
  const QString exact = makeSparseFile(QStringLiteral("exact.img"), 2147483648LL);
  receiver.setReading(false);
  ASSERT_TRUE(c->tableViewAcceptDrop({exact}, addPeer(receiver, QStringLiteral("5.00"))));
  // An accepted connection is proof enough that the file was let through; with reading off, its
  // content need not flow.
  ASSERT_TRUE(waitUntil([&] { return receiver.socket != nullptr; }));
  EXPECT_EQ(alerts.count(), 0);
  c->cancelTransfer();
}

TEST_F(SendDecisionsTest, FolderWarningAboveFiftyMegabytes) {
  FakeReceiver receiver;
  const int peer = addPeer(receiver);
  // 52428800 is 50 * 1024 * 1024, and the second file is one byte larger. Each is alone in its
  // folder, so the two totals fall on either side of the limit.
  makeSparseFile(QStringLiteral("exact/a.img"), 52428800);
  makeSparseFile(QStringLiteral("over/a.img"), 52428801);

  // The answer has to be queued before the drop, because the alert takes it when it comes up.
  alerts.queueButton(QStringLiteral("Cancel"));
  ASSERT_TRUE(c->tableViewAcceptDrop({workPath(QStringLiteral("over"))}, peer));
  ASSERT_TRUE(waitUntil([&] { return alerts.count() > 0; }));
  EXPECT_EQ(alerts.last().title,
            QStringLiteral("This directory contains files totalling more than 50 megabytes."));
  EXPECT_FALSE(c->transfer.transferInProgress) << "Cancel cancels the transfer";

  // Forgets the first warning, so that the count of 0 below speaks for the second drop alone.
  alerts.clear();
  ASSERT_TRUE(c->tableViewAcceptDrop({workPath(QStringLiteral("exact"))}, peer));
  ASSERT_TRUE(waitForMetadata(receiver));
  EXPECT_EQ(alerts.count(), 0);
  c->cancelTransfer();
}

TEST_F(SendDecisionsTest, FolderIsStreamedOnlyByRowDropToAStreamPeer) {
  FakeReceiver receiver;
  makeFile(QStringLiteral("Docs/a.txt"), "a");
  // The peer can take a stream, so it is the menu road and not a missing capability that leads to
  // an archive here.
  const int peer = addPeer(receiver, QStringLiteral("6.41"), {QStringLiteral("stream")});
  ASSERT_TRUE(c->sendFilesFromServiceMenu({workPath(QStringLiteral("Docs"))}, peer));
  ASSERT_TRUE(waitForMetadata(receiver));
  const QByteArray archived = receiver.firstLine();
  EXPECT_TRUE(archived.startsWith("FlickletIO - MetaData|Docs.tar|")) << archived.constData();
  // A stream is announced with size 0 and ends with an end line. Any other size means that the
  // archive was complete, and its length known, before the metadata line went out.
  EXPECT_FALSE(archived.startsWith("FlickletIO - MetaData|Docs.tar|0|"));
  EXPECT_FALSE(c->send.streamingTransfer);
}

TEST_F(SendDecisionsTest, ArchivedFolderShowsItsSecondAndThirdNamesInNameOrder) {
  // Created out of name order; the order is case-sensitive, as a name sort of
  // the folder gives it ("B" < "_" < "a").
  for (const char* name : {"d.txt", "a.txt", "sub/e.txt", "B.txt", "_x.txt", "c.txt"}) {
    makeFile(QStringLiteral("Many/") + QLatin1String(name), "x");
  }
  FakeReceiver receiver;
  // Without the stream capability even a row drop has to archive the folder, which is what brings
  // up the label tested here.
  const int peer = addPeer(receiver, QStringLiteral("6.41"), {});
  ASSERT_TRUE(c->tableViewAcceptDrop({workPath(QStringLiteral("Many"))}, peer));
  ASSERT_TRUE(waitForMetadata(receiver));
  EXPECT_TRUE(receiver.firstLine().startsWith("FlickletIO - MetaData|Many.tar|"));
  QStringList shown;
  for (const auto& call : desktop.callsNamed(QStringLiteral("files"))) {
    shown << call.args.value(0).toString();
  }
  // In name order the folder holds B.txt, _x.txt, a.txt, c.txt, d.txt and sub. Leaving out the
  // first and taking the next two gives "_x.txt, a.txt...". The label is set more than once during
  // a send, so the expected text is looked for among all the values.
  EXPECT_TRUE(shown.contains(QStringLiteral("_x.txt, a.txt...")))
      << shown.join(" | ").toStdString();
  // The status item shows the archiving until the archive is done, then the
  // send.
  EXPECT_EQ(desktop.phaseAfter(QStringLiteral("startArchiveAnimationTimer")),
            TransferPhase::Archiving);
  EXPECT_EQ(desktop.phaseAfter(QStringLiteral("stopArchiveAnimationTimer")), TransferPhase::Idle);
  ASSERT_TRUE(waitUntil([&] { return desktop.phases().contains(TransferPhase::Sending); }));
}

TEST_F(SendDecisionsTest, MobilePeersGetZipsWithItemsAtTheTop) {
  FakeReceiver receiver;
  const QString a = makeFile(QStringLiteral("x/a.txt"), "a");
  const QString b = makeFile(QStringLiteral("y/b.txt"), "b");
  ASSERT_TRUE(c->tableViewAcceptDrop({a, b}, addMobilePeer(receiver)));
  ASSERT_TRUE(waitForMetadata(receiver));
  EXPECT_TRUE(receiver.firstLine().startsWith("FlickletIO - MetaData|temp_archive.izip|"));
  // The metadata line arrives ahead of the content. Waiting for the notification lets the whole
  // zip come in; read earlier, payload() could be a cut-off archive.
  ASSERT_TRUE(waitUntil([&] { return notifier.count() > 0; }));
  EXPECT_EQ(zipMembers(receiver.payload()), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(SendDecisionsTest, PreservingFileMetadataArchivesSingleFiles) {
  settings.setBool(QStringLiteral("preserveResourceForks"), true);
  const QString link = makeFile(QStringLiteral("site.webloc"), "<plist/>");
  const QString text = makeFile(QStringLiteral("plain.txt"), "text");
  struct Case {
    QString file;
    bool mobile;
    const char* announced;
  };
  // With the setting on, a single file is no longer announced under its own name. The form depends
  // on both file and peer: the same .webloc goes as .ditto to a desktop peer and as a zip to a
  // mobile one, while plain text becomes a .tar.
  const Case cases[] = {{link, false, "FlickletIO - MetaData|site.webloc.ditto|"},
                        {link, true, "FlickletIO - MetaData|temp_archive.izip|"},
                        {text, false, "FlickletIO - MetaData|plain.txt.tar|"}};
  for (const Case& item : cases) {
    FakeReceiver receiver;
    // Each turn has a new receiver on a new port, and adding the row overwrites the port stored
    // for 127.0.0.1.
    const int row = item.mobile ? addMobilePeer(receiver) : addPeer(receiver);
    ASSERT_TRUE(c->tableViewAcceptDrop({item.file}, row));
    ASSERT_TRUE(waitForMetadata(receiver)) << item.announced;
    EXPECT_TRUE(receiver.firstLine().startsWith(item.announced))
        << receiver.firstLine().constData();
    // The receiver is destroyed at the end of this turn, and the next drop needs an idle
    // controller, so the transfer must be over first.
    ASSERT_TRUE(waitUntil([&] { return !c->transfer.transferInProgress; }));
    clock.advance(1100);  // past the finishing guard
  }
}

TEST_F(SendDecisionsTest, SecureCopyOnlyForStoredRemoteEntries) {
  const QString file = makeFile(QStringLiteral("up.txt"), "up");
  // Published by a peer: a peer like any other, never a secure copy.
  const int published = addDestination(QStringLiteral("-oProxyCommand=x|u||/x,Bob,3,6.41"));
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, published));
  test::spinFor(50);
  EXPECT_EQ(secureCopy.count("beginSCPUpload"), 0);
  c->cancelTransfer();

  // Passing true also puts the entry among the additional destinations, which is what makes it a
  // stored one. Its first field splits at the bars into host, user, an empty part and the remote
  // folder.
  const int stored = addDestination(QStringLiteral("files.local|alex||/srv,files,3"), true);
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, stored));
  ASSERT_EQ(secureCopy.count("beginSCPUpload"), 1);
  EXPECT_EQ(secureCopy.lastArgs("beginSCPUpload"),
            (QVariantList{file, QStringLiteral("alex"), QStringLiteral("files.local"),
                          QStringLiteral("/srv")}));

  const int optionHost = addDestination(QStringLiteral("-oProxyCommand=x|alex||/srv,evil,3"), true);
  // The host begins with a dash, which a command-line tool would read as an option. The call still
  // returns true, but no upload starts: the count stays at the 1 from the send before.
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, optionHost));
  EXPECT_EQ(secureCopy.count("beginSCPUpload"), 1);
}

TEST_F(SendDecisionsTest, CloudFolderOnlyForItsOwnRowAndStoredEntries) {
  const QString file = makeFile(QStringLiteral("doc.txt"), "d");
  // Adding the cloud row twice must leave one row. It goes into the discovered list and not among
  // the stored destinations.
  c->addICloudDestination();
  c->addICloudDestination();
  EXPECT_EQ(c->peers.discoveredServices.count(DestinationEntry::iCloudEntry()), 1);
  EXPECT_FALSE(c->peers.additionalDestinations.contains(DestinationEntry::iCloudEntry()));
  const int own = int(c->peers.discoveredServices.indexOf(DestinationEntry::iCloudEntry()));
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, own));
  EXPECT_EQ(desktop.lastArgs("addItemToCloud"), QVariantList{file});
  // Nothing reports the recorded copy as finished, so the transfer stays open until it is
  // cancelled.
  c->cancelTransfer();

  const int stored =
      addDestination(QStringLiteral("iCloud (iCloud).extension_placeholder,Mine,3"), true);
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, stored));
  EXPECT_EQ(desktop.count("addItemToCloud"), 2);
  c->cancelTransfer();

  // A published name that claims to be the cloud folder is a peer.
  const int published =
      addDestination(QStringLiteral("x.extension_placeholder,iCloud (iCloud),3,6.41"));
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, published));
  test::spinFor(50);
  EXPECT_EQ(desktop.count("addItemToCloud"), 2);
  c->cancelTransfer();
}

// The drop is finished only once every copy is in the folder; one failed
// copy cancels it, and a cancel stops the copies still running.
TEST_F(SendDecisionsTest, CloudFolderTransferEndsWithItsCopies) {
  // The sizes are 4 and 12 bytes, 16 together, so the first file alone makes 4 / 16 = 25% of the
  // progress below.
  const QString a = makeFile(QStringLiteral("a.txt"), "aaaa");
  const QString b = makeFile(QStringLiteral("b.txt"), "bbbbbbbbbbbb");
  c->addICloudDestination();
  const int row = int(c->peers.discoveredServices.indexOf(DestinationEntry::iCloudEntry()));
  struct Case {
    const char* name;
    bool firstCopied;
    bool secondCopied;
    int successes;
    int cancels;
  };
  for (const Case& t :
       {Case{"both copied", true, true, 1, 0}, Case{"second failed", true, false, 0, 1},
        Case{"first failed", false, true, 0, 1}}) {
    SCOPED_TRACE(t.name);
    // The desktop fake is shared by all cases, so its calls and copies are cleared to make the
    // counts hold for one case.
    desktop.clearCalls();
    desktop.cloudCopies.clear();
    ASSERT_TRUE(c->tableViewAcceptDrop({a, b}, row));
    ASSERT_TRUE(waitUntil([&] { return desktop.cloudCopies.size() == 2; }));
    const auto added = desktop.callsNamed("addItemToCloud");
    ASSERT_EQ(added.size(), 2U);
    EXPECT_EQ(added[0].args, QVariantList{a});
    EXPECT_EQ(added[1].args, QVariantList{b});
    desktop.cloudCopies[0].progress(4, 4);
    EXPECT_EQ(desktop.status.lines().percentDone, QStringLiteral("25%"));
    desktop.cloudCopies[0].finished(t.firstCopied);
    // Whether the first copy succeeded or failed, the transfer stays open while the second one
    // runs.
    EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
    EXPECT_TRUE(c->transfer.transferInProgress);
    desktop.cloudCopies[1].progress(12, 12);
    desktop.cloudCopies[1].finished(t.secondCopied);
    EXPECT_EQ(desktop.count("flashSuccessIndicator"), t.successes);
    EXPECT_EQ(desktop.count("flashCancelIndicator"), t.cancels);
    // By the time a failure ends the transfer both copies have reported, so there is nothing left
    // to stop.
    EXPECT_EQ(desktop.count("cancelCloudCopies"), 0);
  }

  desktop.clearCalls();
  desktop.cloudCopies.clear();
  ASSERT_TRUE(c->sendFilesFromServiceMenu({a, b}, row));
  ASSERT_EQ(desktop.cloudCopies.size(), 2);
  c->cancelTransfer();
  EXPECT_EQ(desktop.count("cancelCloudCopies"), 1);
  // Copies may still report after a cancel. Even two good results must not turn the cancelled
  // transfer into a success.
  desktop.cloudCopies[0].finished(true);
  desktop.cloudCopies[1].finished(true);
  EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
}

TEST_F(SendDecisionsTest, FolderOnTheCloudFolderIsRefusedWithoutSuccess) {
  const QString inner = makeFile(QStringLiteral("dir/inner.txt"), "x");
  const QString folder = QFileInfo(inner).absolutePath();
  c->addICloudDestination();
  const int row = int(c->peers.discoveredServices.indexOf(DestinationEntry::iCloudEntry()));
  // The folder comes together with a plain file, and its presence refuses the whole send:
  // inner.txt is not copied either. The call returns true all the same, so the refusal shows in
  // the alert and the idle state.
  ASSERT_TRUE(c->sendFilesFromServiceMenu({folder, inner}, row));
  EXPECT_EQ(alerts.titles(), QStringList{"iCloud Sync Limitation"});
  EXPECT_EQ(desktop.count("addItemToCloud"), 0);
  EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
  EXPECT_FALSE(c->transfer.transferInProgress);
}

TEST_F(SendDecisionsTest, SeveralItemsForARemoteDestinationGoBySecureCopy) {
  const QString a = makeFile(QStringLiteral("p/a.txt"), "a");
  const QString b = makeFile(QStringLiteral("q/b.txt"), "b");
  const int stored = addDestination(QStringLiteral("files.local|alex||/srv,files,3"), true);
  ASSERT_TRUE(c->sendFilesFromServiceMenu({a, b}, stored));
  ASSERT_TRUE(waitUntil(
      [&] {
        clock.advance(100);
        return secureCopy.count("beginSCPUpload") > 0;
      },
      10000));
  // Two items travel as one archive, named after the first of them.
  EXPECT_EQ(QFileInfo(secureCopy.lastArgs("beginSCPUpload").value(0).toString()).fileName(),
            QStringLiteral("a.txt.tar"));
}

TEST_F(SendDecisionsTest, CancelDuringArchivingStopsTheToolAndLeavesNothing) {
  FakeReceiver receiver;
  // Eight gigabytes keep the archiver busy long enough to be cancelled midway, while the sparse
  // file itself costs hardly any space.
  const QString big = makeSparseFile(QStringLiteral("big/huge.img"), 8LL * 1024 * 1024 * 1024);
  const QString small = makeFile(QStringLiteral("small.txt"), "s");
  ASSERT_TRUE(c->sendFilesFromServiceMenu({big, small}, addPeer(receiver)));
  const QString archive = c->platform.tmpDirectory + QStringLiteral("huge.img.tar");
  // Once the archive exists the tool is at work, so the cancel really falls into the archiving.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(archive); }, 10000));
  c->cancelTransfer();
  ASSERT_TRUE(waitUntil([&] { return !QFile::exists(archive); }, 10000));
  // Gives timers and queued events that might still carry on with the send their chance to run
  // before the zero counts are read.
  clock.advance(2000);
  test::spinFor(100);
  EXPECT_EQ(receiver.connections, 0);
  EXPECT_EQ(alerts.count(), 0) << "a cancel is not reported as a failed archive";
}

TEST_F(SendDecisionsTest, PlaceholderBusyPeerAndBadRows) {
  const QString file = makeFile(QStringLiteral("a.txt"), "a");
  const int placeholder =
      addDestination(QStringLiteral("no local destinations,no local destinations,0"));
  ASSERT_TRUE(c->tableViewAcceptDrop({file}, placeholder));
  ASSERT_TRUE(waitUntil([&] { return alerts.count() > 0; }));
  EXPECT_EQ(alerts.last().title, QStringLiteral("There are no destinations available."));
  EXPECT_FALSE(c->transfer.transferInProgress);

  // The two roads treat the placeholder row differently: the drop returned true and raised an
  // alert later, the menu returns false and shows a notice at once.
  EXPECT_FALSE(c->sendFilesFromServiceMenu({file}, placeholder));
  EXPECT_EQ(desktop.count("showNoLocalDestinationsNotice"), 1);

  alerts.queueButton(QStringLiteral("Cancel Transfer"));
  FakeReceiver receiver;
  c->peers.tables.customPortsDict.insert(QStringLiteral("127.0.0.1"), receiver.port());
  // The third field is 1 here, where addPeer writes 0, and that brings up the question about an
  // occupied destination.
  const int busy = addDestination(QStringLiteral("127.0.0.1,Busy,1,6.41"));
  c->sendFilesFromServiceMenu({file}, busy);
  EXPECT_EQ(alerts.last().title,
            QStringLiteral("This destination may be occupied with another transfer."));
  test::spinFor(50);
  EXPECT_EQ(receiver.connections, 0);

  // Rows outside the list, below as well as above, are turned down by the return value.
  EXPECT_FALSE(c->sendFilesFromServiceMenu({file}, -1));
  EXPECT_FALSE(c->sendFilesFromServiceMenu({file}, 99));
  EXPECT_FALSE(c->tableViewAcceptDrop({file}, 99));
  EXPECT_FALSE(c->tableViewValidateDrop(99));
}

TEST_F(SendDecisionsTest, EveryTenthRowChangeRescansAndHoverSoundsPlay) {
  settings.setBool(QStringLiteral("audioFeedback"), true);
  addDestination(QStringLiteral("a,A,0,6.41"));
  addDestination(QStringLiteral("b,B,0,6.41"));
  // Alternating between rows 0 and 1 makes each of the ten calls a change of row, and each change
  // plays one sound.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(c->tableViewValidateDrop(i % 2));
  }
  EXPECT_EQ(c->send.hoverCount, 0);  // the tenth change reset it
  EXPECT_EQ(sounds.played().count(QStringLiteral("flicklet_hover")), 10);
  EXPECT_TRUE(c->send.FLActive);
}

}  // namespace
}  // namespace flicklet
