/*
 * Drives the receive road over real loopback sockets: a scripted peer sends a header line and then
 * content, and the tests check what it is sent back, what lands in the save folder and what the
 * user is shown. A sized file ends at its byte count, a stream announced with size 0 at its end
 * line. Some tests put this machine in the sender's place, and the scanner, the rate floor and the
 * progress texts are tested without a controller. Sockets move only while the event loop runs and
 * timers only with clock.advance, so the order of waits and clock steps matters in each test.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive/folderdescriptor.h"
#include "engine/discovery/macaddresses.h"
#include "engine/protocol/peerprotocol.h"
#include "engine/protocol/streamendscanner.h"
#include "engine/transfer/receivedispatcher.h"
#include "engine/transfer/receiveratefloor.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

using test::ScriptedPeer;

QByteArray metaData(const QByteArray& name, quint64 size, const QByteArray& sender = "u") {
  return "FlickletIO - MetaData|" + name + "|" + QByteArray::number(size) + "|" + sender + "\n";
}

// Tests compare everything the peer received with these lines, so a single stray progress line
// would fail them.
const QByteArray kConfirmation = "confirm receipt of metadata\n";
const QByteArray kCancelLine = "cancel flicklet transfer\n";

// A tar stream of a folder as the sender's tar writes it.
QByteArray tarStreamOf(const QString& parent, const QString& name) {
  // "-C" makes the entry names relative to the parent, and "--" keeps a name that begins with a
  // dash from being read as an option.
  QProcess tar;
  tar.start("/usr/bin/tar", {"-cf", "-", "-C", parent, "--", name});
  EXPECT_TRUE(tar.waitForFinished(10000));
  return tar.readAllStandardOutput();
}

class ReceiveDispatcherTest : public test::ReceiveRoadTest {
 protected:
  // Sends the bytes in random pieces, each its own write.
  void sendInPieces(ScriptedPeer& peer, const QByteArray& bytes, quint32 seed) {
    // A fixed seed cuts the bytes at the same places on each run, so a failure can be repeated.
    QRandomGenerator random(seed);
    for (qsizetype at = 0; at < bytes.size();) {
      // The upper bound is exclusive, so a piece has 1 to 299,999 bytes; it is never empty, and
      // the loop always moves on.
      const qsizetype piece = std::min<qsizetype>(bytes.size() - at, random.bounded(1, 300000));
      peer.send(bytes.mid(at, piece));
      at += piece;
    }
  }
  // A receive can be over while its archive is still being unpacked, so both flags must drop. Each
  // wait has its own 20 s limit, and the second is skipped when the first runs out.
  bool waitForFinish() {
    return test::waitUntil([&] { return !controller->transfer.transferInProgress; }, 20000) &&
           test::waitUntil([&] { return !controller->receive.busyUnTarring; }, 20000);
  }
};

TEST_F(ReceiveDispatcherTest, FileInRandomPiecesArrivesWholeAndTheReceiverCloses) {
  QByteArray payload(10 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator random(7);
  // Filled four bytes at a time: the size is a multiple of four, so the last copy ends exactly at
  // the buffer's end.
  for (qsizetype i = 0; i < payload.size(); i += 4) {
    const quint32 v = random.generate();
    std::memcpy(payload.data() + i, &v, 4);
  }
  // Lines of the protocol inside the content are content.
  payload.replace(100, 60, "incoming chat message*|*|h,u*|*|x*|*|endChat\nFlickletIO - EOF\n");
  auto peer = connectPeer();
  // The size is taken after the replacement, which puts 62 bytes in place of 60: the header
  // announces 10,485,762 bytes. An earlier size would leave two bytes over.
  peer->send(metaData("report.pdf", quint64(payload.size()), "Bea"));
  sendInPieces(*peer, payload, 11);

  // The test never closes its own side, so this flag can only come from the receiver.
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }, 20000));
  EXPECT_EQ(peer->received, kConfirmation);
  // Digests keep a failure readable where a direct comparison would print megabytes.
  EXPECT_EQ(test::sha256(test::readAll(savedPath("report.pdf"))), test::sha256(payload));
  EXPECT_FALSE(controller->transfer.transferInProgress);
  ASSERT_EQ(notifier.count(), 1);
  EXPECT_EQ(notifier.last().title, "Incoming File from Bea:");
  EXPECT_EQ(notifier.last().subtitle, "report");
  EXPECT_EQ(notifier.last().body, "(Click to reveal in the file manager)");
  EXPECT_EQ(desktop.lastArgs("addToRecentTransfers"), (QVariantList{"report.pdf", false}));
  EXPECT_EQ(desktop.lastArgs("percentDone").value(0).toString(), "  done!");
  // The status item showed the incoming colours while the file came.
  EXPECT_TRUE(desktop.phases().contains(TransferPhase::Receiving));
  EXPECT_EQ(desktop.phases().last(), TransferPhase::Idle);
  // The sender's name outlasts the transfer: the phase is already back to Idle here.
  EXPECT_EQ(desktop.status.status().peer, "Bea");

  clock.advance(1);  // the handle is released right after
  EXPECT_FALSE(controller->receive.myHandle);
}

TEST_F(ReceiveDispatcherTest, SameNameThreeTimesAndTheSenderDefault) {
  // The folder keeps the earlier files, so each pass finds one more name taken; the number goes
  // before the extension.
  for (const char* expected : {"name.ext", "name_1.ext", "name_2.ext"}) {
    clock.advance(1000);  // past the finishing guard
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|name.ext|3\n");  // three fields: no sender
    peer->send("abc");
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
    EXPECT_EQ(test::readAll(savedPath(expected)), "abc") << expected;
  }
  EXPECT_EQ(notifier.last().title, "Incoming File from flicklet user:");
  auto peer = connectPeer();
  clock.advance(1000);
  peer->send(metaData("a@b.txt", 1));
  peer->send("z");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  // The "@" of the sent name is stored as an underscore.
  EXPECT_EQ(test::readAll(savedPath("a_b.txt")), "z");
}

// A transfer that follows the last one within the finishing guard's second
// still finishes and lets its sender go.
TEST_F(ReceiveDispatcherTest, BackToBackTransfersBothFinish) {
  for (const char* name : {"first.bin", "second.bin"}) {
    // The clock is not moved between the two passes, so the second transfer ends at the very clock
    // time of the first.
    auto peer = connectPeer();
    peer->send(metaData(name, 3));
    peer->send("xyz");
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; })) << name;
    EXPECT_EQ(test::readAll(savedPath(name)), "xyz") << name;
  }
}

// A receipt of ours whose connection the other peer drops (it is busy
// sending to us) leaves the receive under way alone.
TEST_F(ReceiveDispatcherTest, AReceiptConnectionEndingDoesNotEndTheReceive) {
  auto peer = connectPeer();
  // Six bytes are announced and three sent, which keeps the receive open while the other
  // connection comes and goes.
  peer->send(metaData("whole.bin", 6));
  peer->send("abc");
  // The handle shows that the header was dealt with and the file is open before the receipt's
  // connection starts.
  ASSERT_TRUE(test::waitUntil([&] { return bool(controller->receive.myHandle); }));

  AsyncSocket dropper;  // accepts and closes at once, as a busy peer does
  ASSERT_TRUE(dropper.acceptOnAddress(QHostAddress::LocalHost, 0));
  QObject::connect(&dropper, &AsyncSocket::newSocketAccepted, &context,
                   [](AsyncSocket* accepted) { accepted->deleteLater(); });
  // A socket made by the controller reports its end to the controller, which is what is tested
  // here; as myChatSocket it has the role of an outgoing message.
  AsyncSocket* receipt = controller->makePeerSocket();
  controller->connections.myChatSocket = receipt;
  ASSERT_TRUE(receipt->connectToHost(QStringLiteral("127.0.0.1"), dropper.localPort()));
  // The null check comes first because the socket may already be deleted when the controller lets
  // it go; the plain pointer must not be used then.
  ASSERT_TRUE(test::waitUntil(
      [&] { return controller->connections.myChatSocket.isNull() || !receipt->isConnected(); }));
  // Time for a wrong ending of the receive to show itself.
  test::spinFor(100);
  EXPECT_TRUE(controller->transfer.transferInProgress);

  // The missing half completes the count, 3 + 3 = 6, and proves that the connection and the open
  // file both survived.
  peer->send("def");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  EXPECT_EQ(test::readAll(savedPath("whole.bin")), "abcdef");
}

// The peer that read our receipt closes that connection only when its next
// message to us is already connecting (a clipboard push right after a
// pull): the new connection, its line not yet read, must survive the close.
TEST_F(ReceiveDispatcherTest, OurReceiptConnectionEndingLeavesTheNextIncomingMessageAlone) {
  AsyncSocket reader;  // the peer's side of our receipt: kept open until told
  ASSERT_TRUE(reader.acceptOnAddress(QHostAddress::LocalHost, 0));
  QPointer<AsyncSocket> held;
  QObject::connect(&reader, &AsyncSocket::newSocketAccepted, &context,
                   [&held](AsyncSocket* accepted) { held = accepted; });
  // Set before connecting: the test never writes this line itself, the controller sends it once
  // the connection is up.
  controller->chat.chatString = QStringLiteral("FlickletIO - ReturnReceipt||h.local||u\n");
  AsyncSocket* receipt = controller->makePeerSocket();
  controller->connections.myChatSocket = receipt;
  ASSERT_TRUE(receipt->connectToHost(QStringLiteral("127.0.0.1"), reader.localPort()));
  ASSERT_TRUE(test::waitUntil([&] { return !held.isNull(); }));
  test::spinFor(100);   // the receipt written, its end shown
  clock.advance(1000);  // past the finishing guard

  // The order is the point: the new connection opens first, then the old one ends, and only then
  // does the new line arrive.
  auto peer = connectPeer();
  held->disconnectNow();
  ASSERT_TRUE(test::waitUntil([&] { return !receipt->isConnected(); }));
  test::spinFor(100);
  peer->send("incoming chat message*|*|bea.local,Bea*|*|pushed by A*|*|endChat\n");
  // Recent messages are stored with their text as the key, so finding it there shows that the line
  // was read and understood, not just that the connection stayed open.
  const auto shown = [&] {
    return settings.dictionaryForKey(QStringLiteral("lastRecentIncomingMessages"))
        .contains(QStringLiteral("pushed by A"));
  };
  EXPECT_TRUE(test::waitUntil(shown, 3000));
}

// Our receipt's line is written while a peer's new message connection to us
// is open with its line still to come: ending the receipt's "done!" must
// leave that connection alone.
TEST_F(ReceiveDispatcherTest, OurReceiptWrittenLeavesAnIncomingMessageStillToComeAlone) {
  auto peer = connectPeer();
  // Kept to compare with later: the same socket must still be in place, not merely some socket.
  AsyncSocket* incoming = controller->connections.receivingSocket;

  AsyncSocket reader;  // the peer's side of our receipt
  ASSERT_TRUE(reader.acceptOnAddress(QHostAddress::LocalHost, 0));
  // Unlike a peer that drops the connection at once, this one keeps its side open, so only the
  // written receipt can set off the finishing step.
  QObject::connect(&reader, &AsyncSocket::newSocketAccepted, &context,
                   [this](AsyncSocket* accepted) { accepted->setParent(&context); });
  controller->chat.chatString = QStringLiteral("FlickletIO - ReturnReceipt||h.local||u\n");
  AsyncSocket* receipt = controller->makePeerSocket();
  controller->connections.myChatSocket = receipt;
  ASSERT_TRUE(receipt->connectToHost(QStringLiteral("127.0.0.1"), reader.localPort()));
  // The receipt's write completing runs the finishing step.
  ASSERT_TRUE(test::waitUntil([&] { return settings.integerForKey("totalTransferCount") == 1; }));
  // The count has just gone up, so the finishing step has run; this leaves time for a wrongly
  // closed connection to be noticed.
  test::spinFor(100);
  // Our line's end is still shown.
  EXPECT_EQ(desktop.lastArgs("percentDone").value(0).toString(), "  done!");
  EXPECT_FALSE(peer->closed);
  EXPECT_EQ(controller->connections.receivingSocket, incoming);

  peer->send("incoming chat message*|*|bea.local,Bea*|*|sent meanwhile*|*|endChat\n");
  const auto shown = [&] {
    return settings.dictionaryForKey(QStringLiteral("lastRecentIncomingMessages"))
        .contains(QStringLiteral("sent meanwhile"));
  };
  EXPECT_TRUE(test::waitUntil(shown, 3000));
}

TEST_F(ReceiveDispatcherTest, StreamEndsAtItsEndLineEvenWhenItComesInTwoReads) {
  QTemporaryDir source;
  ASSERT_TRUE(QDir().mkpath(source.filePath("Folder/sub")));
  // Content that holds the end line itself, at a block boundary of its file.
  QByteArray tricky = QByteArray(512, '\0') + "FlickletIO - EOF\n" + QByteArray(2000, '\0');
  // The first copy starts at offset 512, a block boundary. This one starts at 512 + 17 + 2000 =
  // 2529, between boundaries, and is the file's last line.
  tricky += "FlickletIO - EOF\n";
  ASSERT_TRUE(test::writeFile(source.filePath("Folder/sub/tricky.bin"), tricky));
  ASSERT_TRUE(test::writeFile(source.filePath("Folder/a.txt"), "alpha"));
  const QByteArray stream = tarStreamOf(source.path(), "Folder");
  // Tar pads its output to whole blocks, so the end line sent after it starts on a block boundary,
  // where the scanner looks for it.
  ASSERT_EQ(stream.size() % 512, 0);

  auto peer = connectPeer();
  // Size 0 makes this a stream: no byte count can end it, only the end line.
  peer->send(metaData("Folder.tar", 0));
  sendInPieces(*peer, stream, 3);
  peer->send("FlickletIO - E");
  // The first half must have left before the second is queued, or both could arrive in one read
  // and the split would not be tested.
  ASSERT_TRUE(peer->waitForWritten());
  test::spinFor(200);
  EXPECT_TRUE(controller->transfer.transferInProgress);  // not yet
  peer->send("OF\n");

  ASSERT_TRUE(waitForFinish());
  clock.advance(1000);  // the staging folder goes a second later
  EXPECT_EQ(test::treeOf(saveDir.path()),
            (QStringList{"Folder/", "Folder/a.txt", "Folder/sub/", "Folder/sub/tricky.bin"}));
  // Both copies of the end line inside the file must have come through as content.
  EXPECT_EQ(test::readAll(savedPath("Folder/sub/tricky.bin")), tricky);
  EXPECT_EQ(notifier.last().title, "Incoming Files from u:");
  EXPECT_EQ(notifier.last().subtitle, "Folder, etc.");
  clock.advance(1000);  // the temporary archive goes 1 s later
  EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty())
      << test::treeOf(temporaryDirectory()).join(u',').toStdString();
}

// A tar stream made by the real tar from files whose content looks like the
// end of a stream (zero blocks, then the end line at a block boundary).
QByteArray realTarStream(const QString& folder) {
  // Packing "." takes in the whole folder, and the entry names stay relative to it.
  QProcess tar;
  tar.start(QStringLiteral("/usr/bin/tar"),
            {QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("-C"), folder,
             QStringLiteral("--"), QStringLiteral(".")});
  // A tar that fails or takes too long is not reported here; its output is then short or empty,
  // which the caller's size check is there to notice.
  tar.waitForFinished(30000);
  return tar.readAllStandardOutput();
}

TEST(StreamEndScannerTest, FindsTheLineOnlyWhereATarStreamEnds) {
  const QByteArray end = "FlickletIO - EOF\n";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A failed ASSERT leaves only this lambda, not the test that calls it.
  const auto put = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  // Two zero blocks followed by the line at offset 1024 look just like the end of an archive. Only
  // the file size in the entry's header tells that they are content.
  put(QStringLiteral("looks-like-the-end.bin"),
      QByteArray(1024, '\0') + end + QByteArray(700, 'x'));
  // File data starts on a block boundary in a tar, so this puts the line right at one, with no
  // zeros before it.
  put(QStringLiteral("line-first.txt"), end + end);
  put(QStringLiteral("empty"), {});
  // Nine full blocks of zeros and 392 bytes more: a long run of zero blocks inside an entry is not
  // the end mark either.
  put(QStringLiteral("zeros.bin"), QByteArray(5000, '\0'));
  const QByteArray tarStream = realTarStream(dir.path());
  ASSERT_GT(tarStream.size(), 4 * 512);

  const QByteArray zeros(1024, '\0');
  // A first block of letters is no tar header, so there are no entries to follow. The length is
  // 512 + 1024 = 1536 bytes, three whole blocks, and the line after it counts.
  const QByteArray notTar = QByteArray(512, 'h') + zeros;
  const struct {
    const char* what;
    QByteArray stream;
    qsizetype kept;  // bytes before the line, or -1 when it does not end
  } cases[] = {
      {"real tar with end-like content", tarStream + end, tarStream.size()},
      {"real tar, text cut short", tarStream + "FlickletIO - EO", -1},
      {"real tar, line not block aligned", tarStream + "x" + end, -1},
      {"not a tar: any block boundary", notTar + end, notTar.size()},
      {"not a tar, not block aligned", notTar + "x" + end, -1},
  };
  for (const auto& c : cases) {
    // One byte at a time cuts the line at every place, 7 drifts against the 512-byte blocks, 512
    // matches them, and the last size hands over the whole stream at once.
    for (qsizetype pieceSize : {qsizetype(1), qsizetype(7), qsizetype(512), qsizetype(1 << 20)}) {
      StreamEndScanner scanner;
      QByteArray written;
      bool ended = false;
      // Stops at the end mark, as nothing after it belongs to the stream.
      for (qsizetype at = 0; at < c.stream.size() && !ended; at += pieceSize) {
        const QByteArray piece = c.stream.mid(at, pieceSize);
        const StreamEndScanner::Step step = scanner.feed(piece);
        // Held bytes came in with earlier pieces and have turned out to be content, so they must
        // be written before this piece's own; the other order would scramble the file.
        written += step.held;
        written += step.body.toByteArray();
        ended = step.ended;
      }
      if (c.kept < 0) {
        EXPECT_FALSE(ended) << c.what << " piece " << pieceSize;
        // Nothing may get lost while the end is awaited: each byte is either written or still
        // held. With the text cut short, its 15 bytes may be waiting in the scanner.
        EXPECT_EQ(written.size() + scanner.heldBytes(), c.stream.size()) << c.what;
      } else {
        EXPECT_TRUE(ended) << c.what << " piece " << pieceSize;
        // The end line itself must not be written, whatever the piece size.
        EXPECT_EQ(written, c.stream.left(c.kept)) << c.what << " piece " << pieceSize;
      }
    }
  }
}

TEST_F(ReceiveDispatcherTest, ApprovalHoldsTheSenderUntilAnsweredAndNoRefuses) {
  settings.setBool("incoming_file_approvals", true);
  // In this mode an alert stays open until answerPending, so the test can look at the state while
  // the question is still unanswered.
  alerts.setMode(test::ScriptedAlertPresenter::Mode::Held);
  auto peer = connectPeer();
  peer->send(metaData("big.bin", 32 * 1024 * 1024));
  // Far more than the socket buffers should take in, so a receiver that does not read leaves most
  // of it queued at the sender.
  peer->send(QByteArray(32 * 1024 * 1024, 'b'));
  ASSERT_TRUE(test::waitUntil([&] { return alerts.pendingCount() == 1; }));
  test::spinFor(200);
  EXPECT_EQ(alerts.last().title, "Incoming file: big.bin from: 127.0.0.1");
  EXPECT_EQ(alerts.last().informativeText, "Allow transfer?");
  EXPECT_EQ(alerts.last().buttons, (QStringList{"No", "Yes"}));
  // Nothing read while the user decides: TCP holds most of it at the sender.
  EXPECT_GT(peer->socket.pendingWriteBytes(), 16u * 1024u * 1024u);
  EXPECT_TRUE(test::treeOf(saveDir.path()).isEmpty());

  // The button is queued first because answerPending closes the question with it.
  alerts.queueButton("No");
  alerts.answerPending();
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  // The cancel line alone: the confirmation is held back until the user agrees, so a refused
  // sender never sees one.
  EXPECT_EQ(peer->received, kCancelLine);
  EXPECT_TRUE(test::treeOf(saveDir.path()).isEmpty());

  // "Yes" goes on with the receive.
  clock.advance(2000);
  auto second = connectPeer();
  second->send(metaData("ok.txt", 2));
  second->send("ok");
  ASSERT_TRUE(test::waitUntil([&] { return alerts.pendingCount() == 1; }));
  alerts.queueButton("Yes");
  alerts.answerPending();
  ASSERT_TRUE(test::waitUntil([&] { return second->closed; }));
  EXPECT_EQ(second->received, kConfirmation);
  EXPECT_EQ(test::readAll(savedPath("ok.txt")), "ok");
}

TEST_F(ReceiveDispatcherTest, OldProtocolPeersGetProgressAndEndEchoes) {
  // Set by hand, since the header sent here is the same as a newer peer's.
  controller->transfer.oldProtocol = true;
  auto peer = connectPeer();
  peer->send(metaData("old.txt", 4));
  // Each wait keeps the next bytes out of the same read. If "ab" and "cd" came together, the count
  // would jump from 0 to 4 of 4 and the 50% line would never be sent.
  ASSERT_TRUE(test::waitUntil([&] { return peer->received == kConfirmation; }));
  peer->send("ab");
  ASSERT_TRUE(test::waitUntil([&] { return peer->received.endsWith("50%\n"); }));
  peer->send("cd");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  // Two of four bytes give 50%. The last two give 100%, and the end line follows before the
  // connection closes.
  EXPECT_EQ(peer->received, kConfirmation + "50%\n100%\nFlickletIO - EOF\n");
  EXPECT_EQ(test::readAll(savedPath("old.txt")), "abcd");
}

TEST_F(ReceiveDispatcherTest, TargetThatCannotBeCreatedCancelsAndTellsTheSender) {
  // A save folder reached through two links, whose real path is longer
  // than PATH_MAX: it cannot be opened by its real path.
  const QByteArray level(200, 'd');
  QByteArray twenty;
  int folder = ::open(QFile::encodeName(saveDir.path()).constData(), O_RDONLY | O_DIRECTORY);
  // The second pass goes on from the deepest folder of the first, so l2 lies at the end of l1, and
  // the path l1/l2 leads 40 levels down.
  for (const char* link : {"l1", "l2"}) {
    // `folder` moves down with each level, so a copy of the descriptor keeps the place where the
    // link has to be made.
    const int start = ::dup(folder);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(::mkdirat(folder, level.constData(), 0755), 0);
      // Every step is relative to the open folder, because an absolute path would become too long
      // on the way.
      const int next = ::openat(folder, level.constData(), O_RDONLY | O_DIRECTORY);
      ::close(folder);
      folder = next;
      // Filled in the first pass only, to 20 * 201 = 4020 bytes. That is still under Linux's
      // PATH_MAX of 4096, so each link can be followed, while both together stand for 8040.
      if (twenty.size() < 20 * 201) {
        twenty += level + "/";
      }
    }
    ASSERT_EQ(::symlinkat(twenty.constData(), start, link), 0);
    ::close(start);
  }
  ::close(folder);
  const QString deep = saveDir.filePath("l1/l2");
  // Makes sure that the folder exists and can be reached through the links, so the failure below
  // is not that of a missing folder.
  ASSERT_TRUE(QFileInfo(deep).isDir());
  settings.setString("incomingDestination", deep);
  auto peer = connectPeer();
  peer->send(metaData(QByteArray(250, 'n'), 3));
  peer->send("abc");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  // No confirmation comes before the cancel line: the target is opened before the sender is told
  // to go on.
  EXPECT_EQ(peer->received, kCancelLine);
  EXPECT_EQ(alerts.last().title, "Save Error");
  EXPECT_FALSE(controller->transfer.transferInProgress);
  EXPECT_FALSE(controller->receive.myHandle);
  // Too deep for removal by path.
  const auto save = FolderDescriptor::open(saveDir.path());
  ASSERT_TRUE(save.has_value());
  // All levels lie under the first one, so removing that takes the whole chain.
  EXPECT_TRUE(save->removeTree(QString::fromLatin1(level)));
}

TEST_F(ReceiveDispatcherTest, TrustedPeersAreNotAsked) {
  QTemporaryDir arp;
  // A stand-alone ARP table with a heading and one row, which gives the loopback address a
  // hardware address.
  ASSERT_TRUE(test::writeFile(arp.filePath("arp"),
                              "IP address HW type Flags HW address Mask Device\n"
                              "127.0.0.1 0x1 0x2 02:00:00:00:00:07 * lo\n"));
  MacAddresses::setArpTablePathForTesting(arp.filePath("arp"));
  settings.setBool("incoming_file_approvals", true);
  // Trust goes by hardware address, not by IP address; the table row is what ties this connection
  // to the entry.
  controller->peers.trustedClients = {"02:00:00:00:00:07"};
  auto peer = connectPeer();
  peer->send(metaData("t.txt", 1));
  peer->send("t");
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  MacAddresses::setArpTablePathForTesting(QString());
  // Approvals are switched on, so it is the trusted entry that keeps the question away.
  EXPECT_EQ(alerts.count(), 0);
  EXPECT_EQ(test::readAll(savedPath("t.txt")), "t");
}

TEST_F(ReceiveDispatcherTest, ReceiverCancelTellsTheSenderAndRemovesThePartialFile) {
  auto peer = connectPeer();
  peer->send(metaData("part.bin", 1000));
  peer->send(QByteArray(400, 'p'));
  // Waits until the 400 bytes are counted, so that the cancel meets a half-written file and not an
  // empty one.
  ASSERT_TRUE(
      test::waitUntil([&] { return controller->receive.incomingFileSizeIncremental == 400; }));
  controller->cancelTransfer();
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  EXPECT_EQ(peer->received, kConfirmation + kCancelLine);
  // The partial file was never under its final name.
  EXPECT_FALSE(QFile::exists(savedPath("part.bin")));
  // The bytes gather under a hidden name in the save folder itself, so a file under its final name
  // is never half a file.
  const QStringList partial = test::ourHiddenEntries(saveDir.path());
  ASSERT_EQ(partial.size(), 1);
  EXPECT_EQ(QFileInfo(savedPath(partial.first())).size(), 400);
  // One step short of the delay and then the last millisecond: the partial file goes exactly 1 s
  // after the cancel.
  clock.advance(999);
  EXPECT_EQ(test::ourHiddenEntries(saveDir.path()), partial);
  clock.advance(1);
  EXPECT_TRUE(test::treeOf(saveDir.path()).isEmpty());
  clock.advance(1000);
  EXPECT_FALSE(controller->receive.myHandle);
}

TEST_F(ReceiveDispatcherTest, OnTheSenderSocketConfirmationEchoesAndCancel) {
  // This machine as the sender: mySocket talks to a fake receiver.
  AsyncSocket receiverListener;
  ASSERT_TRUE(receiverListener.acceptOnAddress(QHostAddress::LocalHost, 0).has_value());
  QPointer<AsyncSocket> fakeReceiver;
  QByteArray receiverGot;
  bool receiverSawClose = false;
  QObject::connect(
      &receiverListener, &AsyncSocket::newSocketAccepted, &context, [&](AsyncSocket* s) {
        s->setParent(&context);
        fakeReceiver = s;
        // The socket is captured by value because the handler outlives this call; a reference to
        // the parameter would dangle.
        QObject::connect(s, &AsyncSocket::readCompleted, &context,
                         [&, s](const QByteArray& d, long) {
                           receiverGot += d;
                           // A read request is used up by the data it delivers, so the next one
                           // has to be asked for here.
                           s->readData(-1, 0);
                         });
        QObject::connect(s, &AsyncSocket::disconnected, &context, [&] { receiverSawClose = true; });
        s->readData(-1, 0);
      });
  auto* mine = new AsyncSocket(&context);
  // Only reads are passed to the controller; nothing else this socket reports reaches it through
  // the test.
  QObject::connect(
      mine, &AsyncSocket::readCompleted, &context,
      [&, mine](const QByteArray& d, long tag) { controller->onSocketDidReadData(mine, d, tag); });
  // The controller knows a socket's role by where it is stored: lines read on mySocket are a
  // receiver's answers to our own send.
  controller->connections.mySocket = mine;
  ASSERT_TRUE(mine->connectToHost("127.0.0.1", receiverListener.localPort(), 5).has_value());
  ASSERT_TRUE(test::waitUntil([&] { return fakeReceiver != nullptr && mine->isConnected(); }));
  // No file is really being sent, so the flag is set by hand to give the cancel something to end.
  controller->setTransferInProgress(true);
  // One read up to a line feed is started here. The lines after the first arrive only because the
  // controller asks for the next one each time.
  mine->readDataToData("\n", -1, 0);

  fakeReceiver->writeData(kConfirmation, -1, 0);
  fakeReceiver->writeData("42%\n", -1, 0);
  ASSERT_TRUE(test::waitUntil([&] { return desktop.count("animateVortex") > 0; }));
  test::spinFor(100);
  EXPECT_TRUE(controller->transfer.transferInProgress);  // 42 % is not the end

  fakeReceiver->writeData(kCancelLine, -1, 0);
  ASSERT_TRUE(test::waitUntil([&] { return !controller->transfer.transferInProgress; }));
  EXPECT_EQ(desktop.lastArgs("message").value(0).toString(), "cancelled");
  // The sender says nothing and closes 4.0 s later.
  clock.advance(3999);
  test::spinFor(100);
  // One millisecond before the delay is over the connection must still be open.
  EXPECT_FALSE(receiverSawClose);
  clock.advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return receiverSawClose; }));
  EXPECT_TRUE(receiverGot.isEmpty());
}

TEST_F(ReceiveDispatcherTest, EchoOfAHundredPercentFinishesTheSend) {
  AsyncSocket receiverListener;
  ASSERT_TRUE(receiverListener.acceptOnAddress(QHostAddress::LocalHost, 0).has_value());
  QPointer<AsyncSocket> fakeReceiver;
  QObject::connect(&receiverListener, &AsyncSocket::newSocketAccepted, &context,
                   [&](AsyncSocket* s) {
                     s->setParent(&context);
                     fakeReceiver = s;
                   });
  auto* mine = new AsyncSocket(&context);
  QObject::connect(
      mine, &AsyncSocket::readCompleted, &context,
      [&, mine](const QByteArray& d, long tag) { controller->onSocketDidReadData(mine, d, tag); });
  controller->connections.mySocket = mine;
  ASSERT_TRUE(mine->connectToHost("127.0.0.1", receiverListener.localPort(), 5).has_value());
  ASSERT_TRUE(test::waitUntil([&] { return fakeReceiver != nullptr && mine->isConnected(); }));
  controller->setTransferInProgress(true);
  mine->readDataToData("\n", -1, 0);
  // Only the echo arrives, with no confirmation before it and no end line after it: it is enough
  // by itself to finish the send.
  fakeReceiver->writeData("100%\n", -1, 0);
  ASSERT_TRUE(test::waitUntil([&] { return !controller->transfer.transferInProgress; }));
  // The count goes up once, so the send ended by finishing and not by a cancel.
  EXPECT_EQ(settings.integerForKey("totalTransferCount"), 1);
}

TEST(ReceiveRateFloorTest, TheDeadlineIsAWindowAfterTheLastMinimumBegan) {
  constexpr qint64 kMin = ReceiveRateFloor::kMinBytesPerWindow;
  constexpr qint64 kWindow = ReceiveRateFloor::kWindowMs;
  // Counting back from the newest arrival, the deadline is one window after the piece that
  // completes the minimum; without enough bytes it is one window after the restart. With half at
  // 20,000 ms and half at 25,000 ms, the piece at 1000 ms is no longer needed and 20,000 counts.
  // Arrivals close together form one slice, which counts from its later time, as with 40,100 and
  // 40,900.
  const struct {
    const char* what;
    std::vector<std::pair<qint64, qint64>> arrivals;  // (ms, bytes)
    qint64 deadline;
  } cases[] = {
      {"nothing yet", {}, kWindow},
      {"a trickle", {{1000, 1}, {9000, 1}, {29000, 1}}, kWindow},
      {"just under", {{1000, kMin - 1}}, kWindow},
      {"the minimum at once", {{10'000, kMin}}, 10'000 + kWindow},
      {"the minimum in pieces",
       {{2000, kMin / 2}, {12'000, kMin / 4}, {22'000, kMin / 4}},
       2000 + kWindow},
      {"older pieces no longer needed",
       {{1000, kMin}, {20'000, kMin / 2}, {25'000, kMin / 2}},
       20'000 + kWindow},
      {"one slice", {{40'100, kMin / 2}, {40'900, kMin / 2}}, 40'900 + kWindow},
  };
  for (const auto& c : cases) {
    ReceiveRateFloor floor;
    // Time 0 is the start of the first window, so a case with too few bytes has kWindow itself as
    // its deadline.
    floor.restart(0);
    for (const auto& [ms, bytes] : c.arrivals) {
      floor.received(ms, bytes);
    }
    EXPECT_EQ(floor.deadlineMs(), c.deadline) << c.what;
    // The deadline itself is already too late: one millisecond before it still passes.
    EXPECT_FALSE(floor.tooSlow(c.deadline - 1)) << c.what;
    EXPECT_TRUE(floor.tooSlow(c.deadline)) << c.what;
  }
  ReceiveRateFloor floor;
  floor.restart(0);
  // This alone would put the deadline at 1000 + kWindow; the restart has to forget it.
  floor.received(1000, kMin);
  floor.restart(50'000);  // held back by the receiver: counting starts over
  EXPECT_EQ(floor.deadlineMs(), 50'000 + kWindow);
}

// A loopback port free a moment ago.
quint16 freePort() {
  QTcpServer server;
  EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  return server.serverPort();
}

// The program's own listener, one transfer at a time: a peer that only
// trickles is cancelled by the rate floor, then the next peer gets through.
TEST_F(ReceiveDispatcherTest, ATricklingSenderIsCancelledAndTheNextPeerIsAccepted) {
  // Set before listening starts, as the port is chosen then.
  settings.setInteger("customPort", freePort());
  controller->listenForIncomingConnections();
  const quint16 port = controller->listeningPort();
  ASSERT_NE(port, 0);

  ScriptedPeer slow(port);
  // A mebibyte is announced and at most 20 bytes follow, so the transfer cannot end by being
  // complete.
  slow.send(metaData("slow.bin", 1024 * 1024));
  ASSERT_TRUE(test::waitUntil([&] { return bool(controller->receive.myHandle); }));
  qint64 elapsedMs = 0;
  // The bound keeps the test finite when the floor never acts: 20 steps of 5 s are 100 s, well
  // beyond one window.
  for (quint64 sent = 1; sent <= 20 && !slow.closed; ++sent) {
    slow.send("x");
    ASSERT_TRUE(test::waitUntil([&] {
      // The byte must be counted before the clock moves, so that it arrives at a known time. The
      // second condition lets the loop go on if the transfer is already cancelled.
      return controller->receive.incomingFileSizeIncremental == sent ||
             !controller->transfer.transferInProgress;
    }));
    if (sent == 2) {
      // Meanwhile another peer is turned away: one transfer at a time.
      ScriptedPeer busy(port);
      ASSERT_TRUE(test::waitUntil([&] { return busy.closed; }));
      // It is turned away by the close alone, without a cancel line.
      EXPECT_TRUE(busy.received.isEmpty());
    }
    clock.advance(5000);
    elapsedMs += 5000;
    if (!controller->transfer.transferInProgress) {
      break;
    }
  }
  // The single bytes bought no extra time: with the 30 s named in the message, the cancel comes on
  // the sixth step of 5 s.
  EXPECT_EQ(elapsedMs, ReceiveRateFloor::kWindowMs);
  ASSERT_TRUE(test::waitUntil([&] { return slow.closed; }));
  EXPECT_EQ(slow.received, kConfirmation + kCancelLine);
  EXPECT_EQ(desktop.lastArgs("message").value(0).toString(), "cancelled");
  EXPECT_EQ(desktop.lastArgs("files").value(0).toString(), "too slow: under 64 KB in 30 s");
  // Leaves time for the delayed removal of the partial file.
  clock.advance(2000);
  EXPECT_FALSE(QFile::exists(savedPath("slow.bin")));

  // The same port as before, so the listener itself must be taking peers again after the cancel.
  ScriptedPeer next(port);
  next.send(metaData("next.bin", 3));
  next.send("abc");
  ASSERT_TRUE(test::waitUntil([&] { return next.closed; }));
  EXPECT_EQ(next.received, kConfirmation);
  EXPECT_EQ(test::readAll(savedPath("next.bin")), "abc");
}

TEST_F(ReceiveDispatcherTest, ASenderAboveTheFloorIsNeverCancelled) {
  // Each piece is a little more than the minimum, and comes a little less
  // than a window after the one before.
  const qint64 piece = ReceiveRateFloor::kMinBytesPerWindow + 1;
  QByteArray payload;
  // A different letter for each piece, so a lost or swapped one shows up in the comparison.
  for (int i = 0; i < 6; ++i) {
    payload += QByteArray(piece, char('a' + i));
  }
  auto peer = connectPeer();
  peer->send(metaData("steady.bin", quint64(payload.size())));
  for (int i = 0; i < 6; ++i) {
    peer->send(payload.mid(i * piece, piece));
    // The piece is counted before the clock moves on; otherwise the floor would see it later than
    // intended, or not in time.
    ASSERT_TRUE(test::waitUntil([&] {
      return controller->receive.incomingFileSizeIncremental == quint64((i + 1) * piece) ||
             !controller->transfer.transferInProgress;
    }));
    // No step after the last piece, since the transfer is then complete. The five steps together
    // last several windows, so the floor has had many chances to act.
    if (i < 5) {
      clock.advance(ReceiveRateFloor::kWindowMs - 1000);
    }
  }
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  EXPECT_EQ(peer->received, kConfirmation);
  EXPECT_EQ(test::readAll(savedPath("steady.bin")), payload);
}

TEST(ProgressTexts, SizedAndStreamed) {
  EXPECT_EQ(ReceiveDispatcher::sizedProgressText(42), "42%");
  EXPECT_EQ(ReceiveDispatcher::streamProgressText(0), "0 MB");
  // The sum is 3,745,728 bytes, about 3.57 MB, and the text rounds to the nearest whole number.
  EXPECT_EQ(ReceiveDispatcher::streamProgressText(3 * 1048576 + 600000), "4 MB");
  // Exactly 1024 MB is still written in MB; the larger amount below switches to GB with one
  // decimal, 1536 / 1024 = 1.5.
  EXPECT_EQ(ReceiveDispatcher::streamProgressText(1024ull * 1048576), "1024 MB");
  EXPECT_EQ(ReceiveDispatcher::streamProgressText(1536ull * 1048576), "1.5 GB");
}

}  // namespace
}  // namespace flicklet
