/*
 * Sends files, folders and receipts from the controller to a fake receiver over a local socket and
 * checks both the bytes that arrive and what the user is told. A send is one metadata line
 * followed by the payload; a folder stream gives its size as 0 and is closed by an end line
 * instead. For a plain file the outcome is settled by how the receiver ends the connection, not by
 * the last write. Delayed steps such as the close after a cancel and the removal of an archive run
 * on the fake clock and happen only when a test advances it, while socket and tar work takes real
 * time.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>

#include "engine/transfer/payloadsender.h"
#include "platform/asyncsocket.h"
#include "sendroadfixture.h"

namespace flicklet {
namespace {

using test::FakeReceiver;
using test::waitUntil;

QByteArray randomBytes(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  // The fixed seed gives the same data in each run, so a failure can be repeated.
  QRandomGenerator generator(42);
  generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
  return data;
}

// The member names `tar -t` reads from a stream.
QStringList tarMembers(const QByteArray& tar) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-tf"), QStringLiteral("-")});
  process.write(tar);
  // tar takes the end of its input as the end of the archive, so the channel has to be closed
  // before waiting for it to finish.
  process.closeWriteChannel();
  process.waitForFinished(10000);
  QStringList names =
      QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // Sorted so that the order in which tar stored the members does not matter; expected lists
  // therefore have to be in sorted order too. Folders are listed with a slash at the end.
  names.sort();
  return names;
}

class PayloadSenderTest : public test::SendRoadTest {};

TEST_F(PayloadSenderTest, FileGoesAsMetadataLineThenExactlyItsBytes) {
  FakeReceiver receiver;
  // That is 3145745 bytes. The odd 17 keep the size off a whole number of MiB, so a short last
  // piece has to arrive as well.
  const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
  const QString file = makeFile(QStringLiteral("report.pdf"), content);
  const int row = addPeer(receiver);

  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, row));
  // The metadata line is 46 bytes long here, so 40 is a lower bound that may be met just before
  // the last bytes. The notification awaited next comes only after the receiver has answered the
  // complete file.
  ASSERT_TRUE(waitUntil([&] { return receiver.received.size() >= content.size() + 40; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return notifier.count() > 0; }));
  EXPECT_EQ(receiver.firstLine(), QByteArray("FlickletIO - MetaData|report.pdf|") +
                                      QByteArray::number(content.size()) + "|Alex\n");
  EXPECT_EQ(QCryptographicHash::hash(receiver.payload(), QCryptographicHash::Sha256),
            QCryptographicHash::hash(content, QCryptographicHash::Sha256));
  EXPECT_EQ(notifier.last().title, QStringLiteral("File sent successfully."));
  EXPECT_TRUE(c->transfer.finishedWritingPayloadData || !c->transfer.transferInProgress);
  EXPECT_EQ(desktop.lastArgs("addToRecentTransfers"), (QVariantList{"report.pdf", true}));
  EXPECT_TRUE(QFile::exists(file)) << "a file sent unchanged is never removed";
  // Archives are removed with a delay after a send, so the clock has to pass that delay to show
  // that no removal was set up for this file.
  clock.advance(2000);
  EXPECT_TRUE(QFile::exists(file));
}

TEST_F(PayloadSenderTest, EmptyFileIsRefusedBeforeAnyConnection) {
  FakeReceiver receiver;
  const QString file = makeFile(QStringLiteral("clipping.textClipping"), {});
  // The call still returns true; the refusal reaches the user as an alert.
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, addPeer(receiver)));
  test::spinFor(100);
  EXPECT_EQ(receiver.connections, 0);
  ASSERT_EQ(alerts.count(), 1);
  EXPECT_TRUE(
      alerts.last().title.startsWith(QStringLiteral("The file you are sending has no data")));
}

TEST_F(PayloadSenderTest, ReceiverLeavingBeforeThePayloadIsACancelNotASuccess) {
  FakeReceiver receiver;
  // A sparse file has its full length without filling the disk. At 256 MiB it is far more than the
  // socket buffers take, so with a receiver that does not read, the payload is still unfinished
  // when the line drops.
  const QString file = makeSparseFile(QStringLiteral("big.iso"), 256LL * 1024 * 1024);
  receiver.setReading(false);
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, addPeer(receiver)));
  ASSERT_TRUE(waitUntil([&] { return receiver.socket != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return c->transfer.transferInProgress; }));
  receiver.close();
  ASSERT_TRUE(waitUntil([&] { return !c->transfer.transferInProgress; }, 10000));
  // Gives a wrongly posted success time to appear before the list is searched.
  test::spinFor(50);
  for (const auto& posted : notifier.posted()) {
    EXPECT_NE(posted.title, QStringLiteral("File sent successfully."));
  }
  EXPECT_FALSE(c->sendIsUnderway());
}

TEST_F(PayloadSenderTest, ReceiverDecliningStopsTheSendAndTheLineCloses) {
  FakeReceiver receiver;
  const QString file = makeSparseFile(QStringLiteral("movie.mov"), 512LL * 1024 * 1024);
  receiver.setReading(false);
  ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, addPeer(receiver)));
  ASSERT_TRUE(
      waitUntil([&] { return receiver.socket != nullptr && c->transfer.transferInProgress; }));
  receiver.send("cancel flicklet transfer\n");
  ASSERT_TRUE(waitUntil([&] { return !c->transfer.transferInProgress; }));
  clock.advance(4000);  // the sender closes without a line
  // Reading has to start again before the close can be seen, because the bytes already on their
  // way come before it in the stream.
  receiver.setReading(true);
  ASSERT_TRUE(waitUntil([&] { return receiver.closedByPeer; }, 10000));
  // Fewer bytes than the file has shows that the sender stopped and did not just go on writing
  // after the cancel.
  EXPECT_LT(receiver.received.size(), 512LL * 1024 * 1024);
  for (const auto& posted : notifier.posted()) {
    EXPECT_NE(posted.title, QStringLiteral("File sent successfully."));
  }
}

// A small file is in the receiver's hands as soon as it is written; what the
// receiver does next decides the outcome the sender shows.
TEST_F(PayloadSenderTest, TheReceiversAnswerAfterTheWholeFileDecidesTheOutcome) {
  // The answers combine two things: whether the cancel line is sent first, and whether the
  // connection ends in an orderly way through finish() or with a reset through close(). Only an
  // orderly end without a cancel line counts as sent.
  enum class Answer { Close, CancelThenClose, CancelThenReset, Reset };
  struct Case {
    const char* name;
    Answer answer;
    bool sent;
  };
  const Case cases[] = {
      {"orderly close", Answer::Close, true},
      {"cancel line, then close", Answer::CancelThenClose, false},
      {"cancel line, then reset", Answer::CancelThenReset, false},
      {"reset", Answer::Reset, false},
  };
  const QString file = makeFile(QStringLiteral("small.txt"), "twelve bytes");
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    FakeReceiver receiver;
    // Left on, this would make the receiver close by itself once it holds the whole file, and so
    // give an answer before the case does.
    receiver.closesWhenComplete = false;
    // The cases share one controller and its recorders, so what the previous case left there would
    // be counted again.
    notifier.clear();
    desktop.clearCalls();
    ASSERT_TRUE(c->sendFilesFromServiceMenu({file}, addPeer(receiver)));
    ASSERT_TRUE(waitUntil([&] { return receiver.holdsWholeItem(); }));
    test::spinFor(50);  // the sender has seen its payload write complete
    EXPECT_EQ(notifier.count(), 0) << "nothing is reported before the receiver answers";
    EXPECT_TRUE(c->transfer.transferInProgress);

    // The cancel line goes out before the connection ends, so the sender must remember it and not
    // take the orderly close after it for success.
    if (item.answer == Answer::CancelThenClose || item.answer == Answer::CancelThenReset) {
      receiver.send("cancel flicklet transfer\n");
    }
    if (item.answer == Answer::Close || item.answer == Answer::CancelThenClose) {
      receiver.finish();
    } else {
      receiver.close();
    }
    ASSERT_TRUE(waitUntil([&] { return !c->transfer.transferInProgress; }, 10000));
    test::spinFor(50);
    bool postedSuccess = false;
    for (const auto& posted : notifier.posted()) {
      postedSuccess |= posted.title == QStringLiteral("File sent successfully.");
    }
    EXPECT_EQ(postedSuccess, item.sent);
    EXPECT_EQ(desktop.count("addToRecentTransfers"), item.sent ? 1 : 0);
    // Checks both directions at once: after a cancel or reset the last message must be cancelled,
    // and after a success it must be anything else or none at all.
    EXPECT_EQ(desktop.lastArgs("message").value(0) == QStringLiteral("cancelled"), !item.sent);
    EXPECT_FALSE(c->sendIsUnderway());
    // Run out here, these timers cannot fire in the middle of the next case.
    clock.advance(5000);  // the delayed close of a cancel, the finishing guard
  }
}

class StreamTest : public PayloadSenderTest {
 protected:
  QString makeFolder() {
    // The text of the end line also stands inside this file with more data after it, so the stream
    // carries it in the middle as well as at its real end.
    makeFile(QStringLiteral("Album/a.txt"), "FlickletIO - EOF\nnot the end\n");
    makeFile(QStringLiteral("Album/sub/b.bin"), randomBytes(3 * 1024 * 1024 + 5));
    return workPath(QStringLiteral("Album"));
  }
};

// Streams a nested folder and takes the result apart again: the metadata line, a complete tar
// archive and the end line must follow each other with nothing in between.
TEST_F(StreamTest, FolderStreamIsATarOfItThenTheEndLine) {
  FakeReceiver receiver;
  const QString folder = makeFolder();
  const int row = addPeer(receiver, QStringLiteral("6.41"), {QStringLiteral("stream")});
  ASSERT_TRUE(c->tableViewAcceptDrop({folder}, row));
  const QByteArray endLine("FlickletIO - EOF\n");
  ASSERT_TRUE(waitUntil([&] { return receiver.received.endsWith(endLine); }, 15000));
  ASSERT_TRUE(waitUntil([&] { return !c->transfer.transferInProgress; }));
  EXPECT_EQ(receiver.firstLine(), QByteArray("FlickletIO - MetaData|Album.tar|0|Alex\n"));
  // The end line is no part of the archive. Left in place, its 17 bytes would spoil the block
  // check that follows.
  const QByteArray stream = receiver.payload().chopped(endLine.size());
  // A tar archive consists of 512-byte blocks, so a remainder would mean lost or foreign bytes.
  EXPECT_EQ(stream.size() % 512, 0);
  EXPECT_EQ(tarMembers(stream),
            (QStringList{"Album/", "Album/a.txt", "Album/sub/", "Album/sub/b.bin"}));
  EXPECT_EQ(notifier.count(), 0) << "a stream posts no sent notification";
}

TEST_F(StreamTest, StreamRunsOnlyAsFarAheadAsTheSocketAllows) {
  FakeReceiver receiver;
  makeFile(QStringLiteral("Big/a.bin"), randomBytes(40 * 1024 * 1024));
  const int row = addPeer(receiver, QStringLiteral("6.41"), {QStringLiteral("stream")});
  // With the receiver not reading, the socket buffers soon fill up and whatever the sender goes on
  // to write stays queued in its own socket, where it can be measured.
  receiver.setReading(false);
  ASSERT_TRUE(c->tableViewAcceptDrop({workPath(QStringLiteral("Big"))}, row));
  ASSERT_TRUE(waitUntil([&] { return c->sendIsUnderway() && c->connections.mySocket != nullptr; }));
  std::uint64_t mostQueued = 0;
  // The condition is never true on purpose: the wait lasts its full 1500 ms and serves to sample
  // the queue over and over, so its result is not checked.
  test::waitUntil(
      [&] {
        mostQueued = std::max(mostQueued, c->connections.mySocket->pendingWriteBytes());
        return false;
      },
      1500);
  // Shows that data did queue up; without it, a sender that had not started would meet the upper
  // limit too.
  EXPECT_GT(mostQueued, 0U);
  // The limit is the number of pieces allowed in flight times 1 MiB, far below the 40 MiB the
  // folder holds.
  EXPECT_LE(mostQueued, std::uint64_t(PayloadSender::kStreamPiecesInFlight) * 1048576);
  // Once the queue drains, the held-back stream has to pick up again and run to its end line.
  receiver.setReading(true);
  ASSERT_TRUE(waitUntil([&] { return receiver.received.endsWith("FlickletIO - EOF\n"); }, 20000));
}

TEST_F(StreamTest, FailingTarCancelsWithoutTheEndLine) {
  FakeReceiver receiver;
  addPeer(receiver, QStringLiteral("6.41"), {QStringLiteral("stream")});
  settings.setString(QStringLiteral("chosenDestination"), QStringLiteral("127.0.0.1"));
  // The folder does not exist, so instead of a drop the test sets the state of a streaming send by
  // hand and goes straight to connectToHost. tar then fails on the missing path.
  c->setTransferInProgress(true);
  c->transfer.streamingTransfer = true;
  c->connectToHost(workPath(QStringLiteral("vanished-folder")));
  ASSERT_TRUE(waitUntil([&] { return alerts.count() > 0; }, 10000));
  EXPECT_EQ(alerts.last().title, QStringLiteral("The folder could not be sent."));
  EXPECT_FALSE(c->transfer.transferInProgress);
  clock.advance(5000);  // the sender's delayed close
  ASSERT_TRUE(waitUntil([&] { return receiver.closedByPeer; }));
  // The end line marks a complete stream. Sent after a failure, it would make a broken archive
  // look whole to the receiver.
  EXPECT_FALSE(receiver.received.contains("FlickletIO - EOF"));
}

// The limit is exclusive: a peer at 1.87 gets no connection at all, one at 1.88 gets the receipt.
// Version and port are both looked up by the peer's address, so the two tables need the same key.
TEST_F(PayloadSenderTest, ReceiptsOnlyAbove187ToThePeersOwnPort) {
  FakeReceiver receiver;
  c->peers.tables.customPortsDict.insert(QStringLiteral("127.0.0.1"), receiver.port());
  c->transfer.fileName = QStringLiteral("notes.txt");

  c->peers.tables.destinationVersionsDict.insert(QStringLiteral("127.0.0.1"), 1.87F);
  c->sendFileReturnReceipt(QStringLiteral("127.0.0.1"));
  test::spinFor(100);
  EXPECT_EQ(receiver.connections, 0);

  c->peers.tables.destinationVersionsDict.insert(QStringLiteral("127.0.0.1"), 1.88F);
  c->sendFileReturnReceipt(QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(waitUntil([&] { return receiver.hasLine(); }));
  // The receipt names the sending machine, whose host name is not fixed here, so the expected text
  // takes it from the controller.
  const QString ownHost = c->findMyHost().section(',', 0, 0);
  EXPECT_EQ(receiver.firstLine(),
            QStringLiteral("FlickletIO - FileReturnReceipt||%1,Alex||notes.txt||"
                           "endFlickletIO\n")
                .arg(ownHost)
                .toUtf8());
}

// Two files in one send are packed into an archive named after the first, here a.txt.tar. Its
// members carry bare names although the files come from different folders.
TEST_F(PayloadSenderTest, OnlyArchivesWeMadeAreRemovedAfterTheSend) {
  FakeReceiver receiver;
  const QString a = makeFile(QStringLiteral("one/a.txt"), "alpha");
  const QString b = makeFile(QStringLiteral("two/b.txt"), "beta");
  ASSERT_TRUE(c->sendFilesFromServiceMenu({a, b}, addPeer(receiver)));
  ASSERT_TRUE(waitUntil(
      [&] {
        // tar works in real time but the hand-over waits on the fake clock, so the clock is moved
        // a little at each poll until both are through.
        clock.advance(100);  // the archive's 0.5 s hand-over
        return notifier.count() > 0;
      },
      10000));
  const QString archive = c->transfer.theIncomingPath;
  EXPECT_EQ(QFileInfo(archive).fileName(), QStringLiteral("a.txt.tar"));
  EXPECT_TRUE(receiver.firstLine().startsWith("FlickletIO - MetaData|a.txt.tar|"));
  EXPECT_EQ(tarMembers(receiver.payload()), (QStringList{"a.txt", "b.txt"}));
  // The removal is delayed, so the archive goes only when the clock moves on after the
  // notification.
  clock.advance(1000);
  EXPECT_FALSE(QFile::exists(archive));
}

// The next send may make its archive under the same name before the last
// one's removal is due: that new archive stays.
TEST_F(PayloadSenderTest, ANewArchiveUnderTheSameNameOutlivesTheOldOnesRemoval) {
  FakeReceiver receiver;
  const QString a = makeFile(QStringLiteral("one/a.txt"), "alpha");
  const QString b = makeFile(QStringLiteral("two/b.txt"), "beta");
  ASSERT_TRUE(c->sendFilesFromServiceMenu({a, b}, addPeer(receiver)));
  ASSERT_TRUE(waitUntil(
      [&] {
        clock.advance(100);
        return notifier.count() > 0;
      },
      10000));
  const QString archive = c->transfer.theIncomingPath;
  // Succeeds only while the delayed removal has not run yet, which also proves that it is still
  // pending when the new file takes over the name.
  ASSERT_TRUE(QFile::remove(archive));
  QFile next(archive);
  ASSERT_TRUE(next.open(QIODevice::WriteOnly));
  next.write("the next send's archive");
  next.close();
  // The old removal falls due within this advance and finds a different file under the path it was
  // set up for.
  clock.advance(2000);
  EXPECT_TRUE(QFile::exists(archive));
}

TEST_F(PayloadSenderTest, ForeignArchivesStay) {
  // A tar file in the temporary folder that this program did not make stays.
  const QString foreign = c->platform.tmpDirectory + QStringLiteral("mine.tar");
  QFile file(foreign);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Both settings point at the file as though it had just been packed and sent. Even together they
  // must not be enough to have it deleted.
  settings.setString(QStringLiteral("lastSentPath"), foreign);
  settings.setString(QStringLiteral("lastArchivedDataPath"), foreign);
  c->checkToSeeIfWeNeedToDeleteOldArchive();
  clock.advance(2000);
  EXPECT_TRUE(QFile::exists(foreign));
}

}  // namespace
}  // namespace flicklet
