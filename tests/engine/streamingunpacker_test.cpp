#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/archive/streamchunkqueue.h"
#include "engine/archive/streamingunpacker.h"
#include "engine/protocol/streamendscanner.h"
#include "engine/transfer/receiveratefloor.h"
#include "engine/transfer/transferfinisher.h"
#include "receiveroadfixture.h"
#include "tarfixture.h"

// A streamed tar is unpacked while it arrives: the unpacker on its own, and
// the whole receive road with the worker held back, hostile streams and
// cancels.
namespace flicklet {
namespace {

using test::ArchiveMember;

const QByteArray kEndLine = "FlickletIO - EOF\n";

// A folder whose files look like the parts of a tar stream and of its end.
void makeTrickyFolder(const QString& root) {
  ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
  QByteArray fakeHeader(512, '\0');
  fakeHeader.replace(0, 9, "fake.name");
  fakeHeader.replace(124, 12, "00000001000 ");
  fakeHeader.replace(257, 6, QByteArray("ustar\0", 6));
  ASSERT_TRUE(test::writeFile(root + "/header-like.bin", fakeHeader + QByteArray(1024, '\0')));
  ASSERT_TRUE(
      test::writeFile(root + "/sub/ends-like-a-stream.bin",
                      QByteArray(1024, '\0') + kEndLine + QByteArray(1024, '\0') + kEndLine));
  ASSERT_TRUE(test::writeFile(root + "/sub/deeper/empty", {}));
  QByteArray big(300 * 1024 + 7, Qt::Uninitialized);
  for (qsizetype i = 0; i < big.size(); ++i) {
    big[i] = char((i * 131) ^ (i >> 9));
  }
  ASSERT_TRUE(test::writeFile(root + "/sub/big.bin", big));
}

// Every file of the tree with its content, for comparing two trees.
QStringList contentsOf(const QString& root) {
  QStringList out;
  for (const QString& entry : test::treeOf(root)) {
    out.append(entry.endsWith('/') ? entry
                                   : entry + "=" + test::sha256(test::readAll(root + "/" + entry)));
  }
  return out;
}

class StreamingUnpackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work.isValid());
    staging = work.filePath("private");
    save = work.filePath("save");
    outside = work.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(staging) && QDir().mkpath(save) && QDir().mkpath(outside));
  }
  std::unique_ptr<StreamingUnpacker> start(StreamingUnpacker::Options options = {}) {
    auto parent = FolderDescriptor::open(staging);
    EXPECT_TRUE(parent.has_value());
    options.stagingParent = std::make_shared<const FolderDescriptor>(std::move(*parent));
    auto started = StreamingUnpacker::start(options, &context, [this] { ++drainedCount; });
    EXPECT_TRUE(started.has_value());
    return started ? std::move(*started) : nullptr;
  }
  // A fresh write-only file in the work folder, as the receiver's archive file.
  int newArchiveFile(const QString& name) {
    return ::open(QFile::encodeName(work.filePath(name)).constData(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  // Feeds the stream in pieces of the given size, then ends it.
  static void feedInPieces(StreamingUnpacker& unpacker, const QByteArray& stream, qsizetype piece) {
    for (qsizetype at = 0; at < stream.size(); at += piece) {
      unpacker.feed(stream.mid(at, piece));
    }
    unpacker.finishInput();
  }

  QTemporaryDir work;
  QString staging, save, outside;
  QObject context;
  int drainedCount = 0;
};

TEST_F(StreamingUnpackerTest, AnyChunkingUnpacksTheSameTree) {
  const QString source = work.filePath("src");
  makeTrickyFolder(source + "/Folder");
  const QByteArray stream = test::gnuTarStream(source, "Folder");
  ASSERT_GT(stream.size(), 300 * 1024);
  const QStringList expected = contentsOf(source);

  for (qsizetype piece : {qsizetype(1), qsizetype(511), qsizetype(4097), stream.size()}) {
    QDir(save).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(save));
    auto unpacker = start();
    ASSERT_NE(unpacker, nullptr);
    // Bytes past the archive's end (the stream's padding) are not needed.
    feedInPieces(*unpacker, stream + QByteArray(10240, '\0'), piece);
    const auto staged = unpacker->takeResult();
    ASSERT_TRUE(staged.has_value()) << piece << ": " << staged.error().toStdString();
    const auto saveFolder = FolderDescriptor::open(save);
    ASSERT_TRUE(saveFolder.has_value());
    const auto placed = ArchiveExpander::placeStagedItems(*staged->folder, *saveFolder);
    staged->remove();
    ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
    EXPECT_EQ(contentsOf(save), expected) << "pieces of " << piece;
    unpacker.reset();
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << piece;
  }
}

// Asks where the content goes the way the receiver does, waiting (bounded)
// while the worker is behind; the file to write it to, or -1.
int askWhereNext(StreamingUnpacker& unpacker, int archiveFd, qint64 at, quint64 left) {
  for (int i = 0; i < 10000; ++i) {
    int fd = -1;
    switch (unpacker.whereNext(archiveFd, at, qint64(left), fd)) {
      case StreamingUnpacker::Next::EntryFile:
        return fd;
      case StreamingUnpacker::Next::Archive:
        return -1;
      case StreamingUnpacker::Next::Wait:
        ::usleep(1000);
        break;
    }
  }
  ADD_FAILURE() << "the worker never caught up";
  return -1;
}

// Plays the receiver: the stream goes into a write-only archive file, and
// where the scanner sees a file's content of kMinBytes or more, that content
// goes to the unpacker as ranges of `rangePiece` bytes of the file (their
// fileDataLeftAfter off by `misstate`), the rest as chunks of `piece` bytes.
// breakAFile: the second range of the first file fed as ranges comes as a
// chunk instead. intoEntryFiles: content of kEntryFileMinBytes or more goes
// into the entry's own file where the unpacker offers it (the archive file
// keeps a hole there); entryFiles counts those.
void feedLikeTheReceiver(StreamingUnpacker& unpacker, const QByteArray& stream, int archiveFd,
                         qsizetype piece, qsizetype rangePiece, qint64 misstate = 0,
                         bool breakAFile = false, bool intoEntryFiles = false,
                         int* entryFiles = nullptr) {
  StreamEndScanner scanner;
  bool ranging = false;
  qsizetype at = 0;
  while (at < stream.size()) {
    const quint64 left = scanner.fileDataLeft();
    if (left == 0) {
      ranging = false;
    }
    if (!ranging && intoEntryFiles &&
        left >= quint64(ArchiveExpander::FileDataInFile::kEntryFileMinBytes)) {
      if (const int fd = askWhereNext(unpacker, archiveFd, at, left); fd >= 0) {
        for (quint64 rest = left; rest > 0;) {
          const qsizetype take = qsizetype(std::min<quint64>(rest, quint64(rangePiece)));
          ASSERT_EQ(::write(fd, stream.constData() + at, size_t(take)), take);
          scanner.skipFileData(quint64(take));
          rest -= quint64(take);
          unpacker.feedFromEntryFile(at, take, qint64(rest) + misstate);
          at += take;
        }
        ::close(fd);
        if (entryFiles != nullptr) {
          ++*entryFiles;
        }
        continue;
      }
    }
    if (left > 0 && (ranging || left >= quint64(ArchiveExpander::FileDataInFile::kMinBytes))) {
      const qsizetype take = qsizetype(std::min<quint64>(left, quint64(rangePiece)));
      ASSERT_EQ(::pwrite(archiveFd, stream.constData() + at, size_t(take), at), take);
      scanner.skipFileData(quint64(take));
      if (ranging && breakAFile) {
        breakAFile = false;
        unpacker.feed(stream.mid(at, take));
      } else {
        unpacker.feedFromArchive(archiveFd, at, take, qint64(scanner.fileDataLeft()) + misstate);
      }
      ranging = true;
      at += take;
      continue;
    }
    const QByteArray chunk = stream.mid(at, piece);
    const StreamEndScanner::Step step = scanner.feed(chunk);
    ASSERT_TRUE(step.held.isEmpty() && !step.ended);
    ASSERT_EQ(::pwrite(archiveFd, chunk.constData(), size_t(chunk.size()), at), chunk.size());
    unpacker.feed(chunk);
    at += chunk.size();
  }
  unpacker.finishInput();
}

TEST_F(StreamingUnpackerTest, FileContentFedFromTheArchiveFileUnpacksTheSameTree) {
  const QString source = work.filePath("src");
  makeTrickyFolder(source + "/Folder");
  // Past the ratio's allowance (what came through the reader alone is far
  // less), under a name long enough for an entry of its own before it.
  QByteArray large(17 * 1024 * 1024 + 5, Qt::Uninitialized);
  QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
  const QString longName = "Folder/" + QString(120, 'n') + ".bin";
  ASSERT_TRUE(test::writeFile(source + "/" + longName, large));
  ASSERT_TRUE(test::writeFile(source + "/Folder/exactly-min.bin",
                              QByteArray(ArchiveExpander::FileDataInFile::kMinBytes, 'm')));
  const QByteArray stream = test::gnuTarStream(source, "Folder");
  const QStringList expected = contentsOf(source);

  const struct {
    const char* what;
    qsizetype piece, rangePiece;
    qint64 misstate;
    bool intoEntryFiles;
  } cases[] = {
      {"small chunks, small ranges", 4097, 64 * 1024, 0, false},
      {"large chunks, ranges as the socket gives them", 1024 * 1024, 1024 * 1024, 0, false},
      {"ranges that do not add up are read instead", 4097, 256 * 1024, qint64(1) << 40, false},
      {"large content straight into its own file", 4097, 256 * 1024, 0, true},
      {"the same, after a chunk that holds some of it", 300 * 1024, 1024 * 1024, 0, true},
  };
  for (const auto& c : cases) {
    QDir(save).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(save));
    const int fd = newArchiveFile("stream.tar");
    ASSERT_GE(fd, 0);
    auto unpacker = start();
    ASSERT_NE(unpacker, nullptr);
    int entryFiles = 0;
    feedLikeTheReceiver(*unpacker, stream + QByteArray(10240, '\0'), fd, c.piece, c.rangePiece,
                        c.misstate, false, c.intoEntryFiles, &entryFiles);
    EXPECT_EQ(entryFiles, c.intoEntryFiles ? 1 : 0) << c.what;  // the 17 MiB file
    const auto staged = unpacker->takeResult();
    ::close(fd);
    ASSERT_TRUE(staged.has_value()) << c.what << ": " << staged.error().toStdString();
    const auto saveFolder = FolderDescriptor::open(save);
    ASSERT_TRUE(saveFolder.has_value());
    const auto placed = ArchiveExpander::placeStagedItems(*staged->folder, *saveFolder);
    staged->remove();
    ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
    EXPECT_EQ(contentsOf(save), expected) << c.what;
    unpacker.reset();
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << c.what;
  }

  // A file's content that begins as ranges must end as ranges: the reader
  // would take a chunk there for bytes it has already passed.
  const int fd = newArchiveFile("hostile.tar");
  ASSERT_GE(fd, 0);
  auto unpacker = start();
  ASSERT_NE(unpacker, nullptr);
  feedLikeTheReceiver(*unpacker, stream, fd, 4097, 64 * 1024, 0, true);
  const auto result = unpacker->takeResult();
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().startsWith("unreadable entry")) << result.error().toStdString();
  unpacker.reset();
  EXPECT_TRUE(test::treeOf(staging).isEmpty());
}

// Content written straight into its file leaves a hole in the archive
// file; when the unpack then fails, the archive file is made whole again
// from the staged file before that goes.
TEST_F(StreamingUnpackerTest, AFailedUnpackFillsTheArchiveFilesHolesAgain) {
  QByteArray large(9 * 1024 * 1024 + 11, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
  const struct {
    const char* what;
    std::vector<ArchiveMember> members;
    int entryFiles;
    bool whole;
  } cases[] = {
      {"a later entry refused",
       {{"Folder/large.bin", ArchiveMember::File, large},
        {"Folder/fine.txt", ArchiveMember::File, "fine"},
        {"../escape.txt", ArchiveMember::File, "evil"}},
       1,
       true},
      // The first file's content is gone with it: no archive is better than
      // one with the second file's bytes in the first one's place.
      {"its file replaced by a later entry of the same name",
       {{"Folder/large.bin", ArchiveMember::File, large},
        {"Folder/large.bin", ArchiveMember::File, large.mid(1) + 'x'},
        {"../escape.txt", ArchiveMember::File, "evil"}},
       2,
       false},
  };
  for (const auto& c : cases) {
    const QString made = work.filePath("made.tar");
    ASSERT_TRUE(test::writeArchive(made, c.members));
    const QByteArray stream = test::readAll(made);
    const int fd = newArchiveFile("stream.tar");
    ASSERT_GE(fd, 0);
    auto unpacker = start();
    ASSERT_NE(unpacker, nullptr);
    int entryFiles = 0;
    feedLikeTheReceiver(*unpacker, stream, fd, 4097, 256 * 1024, 0, false, true, &entryFiles);
    EXPECT_EQ(entryFiles, c.entryFiles) << c.what;
    const auto result = unpacker->takeResult();
    ::close(fd);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(unpacker->archiveIsWhole(), c.whole) << c.what;
    if (c.whole) {
      EXPECT_TRUE(test::readAll(work.filePath("stream.tar")) == stream)
          << c.what << ": the archive file differs from the stream";
    }
    unpacker.reset();
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << c.what;
    EXPECT_FALSE(QFile::exists(work.filePath("escape.txt")));
  }
}

TEST_F(StreamingUnpackerTest, HostileStreamsFailAndLeaveNothing) {
  const QByteArray out = QFile::encodeName(outside);
  const struct {
    const char* what;
    std::vector<ArchiveMember> members;
  } cases[] = {
      {"dot-dot member",
       {{"ok.txt", ArchiveMember::File, "ok"}, {"../../outside/evil", ArchiveMember::File, "e"}}},
      {"absolute member", {{out + "/evil", ArchiveMember::File, "e"}}},
      {"link escape", {{"l", ArchiveMember::Symlink, {}, out}, {"l/x", ArchiveMember::File, "e"}}},
      {"hard link", {{"h", ArchiveMember::Hardlink, {}, out + "/keep"}}},
      {"not a tar", {}},
  };
  ASSERT_TRUE(test::writeFile(outside + "/keep", "keep"));
  for (const auto& c : cases) {
    QByteArray stream = QByteArray(2048, 'x');
    if (!c.members.empty()) {
      const QString path = work.filePath("made.tar");
      ASSERT_TRUE(test::writeArchive(path, c.members)) << c.what;
      stream = test::readAll(path);
      QFile::remove(path);
    }
    auto unpacker = start();
    ASSERT_NE(unpacker, nullptr);
    feedInPieces(*unpacker, stream, 700);
    EXPECT_FALSE(unpacker->takeResult().has_value()) << c.what;
    unpacker.reset();
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << c.what;
    EXPECT_EQ(test::treeOf(outside), QStringList{"keep"}) << c.what;
    EXPECT_EQ(test::readAll(outside + "/keep"), "keep") << c.what;
  }
}

// A GNU tar of one sparse file of the given size: a few blocks.
QByteArray sparseTar(const QString& folder, qint64 size) {
  const QString path = folder + "/disk.img";
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
  file.close();
  QProcess tar;
  tar.start("/usr/bin/tar", {"--sparse", "-cf", "-", "-C", folder, "--", "disk.img"});
  EXPECT_TRUE(tar.waitForFinished(30000));
  QFile::remove(path);
  return tar.readAllStandardOutput();
}

QByteArray archiveBytes(const QString& path, const std::vector<ArchiveMember>& members,
                        test::ArchiveFormat format, int (*compress)(struct archive*) = nullptr) {
  EXPECT_TRUE(test::writeArchive(path, members, format, compress));
  const QByteArray bytes = test::readAll(path);
  QFile::remove(path);
  return bytes;
}

TEST_F(StreamingUnpackerTest, CompressedOrSwollenStreamsStopAndLeaveNothing) {
  const QString made = work.filePath("made");
  const std::vector<ArchiveMember> zeros = {
      {"zeros", ArchiveMember::File, QByteArray(64 * 1024 * 1024, '\0')}};
  const std::vector<ArchiveMember> fewZeros = {
      {"zeros", ArchiveMember::File, QByteArray(4 * 1024 * 1024, '\0')}};
  const struct {
    const char* what;
    QByteArray stream;
    const char* reason;
    bool midStream;  // stops before the stream is complete
  } cases[] = {
      {"bzip2 tar",
       archiveBytes(made, fewZeros, test::ArchiveFormat::Tar, archive_write_add_filter_bzip2),
       "not an uncompressed tar, cpio or zip archive", false},
      {"gzip tar",
       archiveBytes(made, fewZeros, test::ArchiveFormat::Tar, archive_write_add_filter_gzip),
       "not an uncompressed tar, cpio or zip archive", false},
      {"sparse tar", sparseTar(work.path(), qint64(8) * 1024 * 1024 * 1024), "more than 100 times",
       true},
      {"zip", archiveBytes(made, zeros, test::ArchiveFormat::Zip), "more than 100 times", true},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.stream.size(), 256 * 1024) << c.what;
    auto unpacker = start();
    ASSERT_NE(unpacker, nullptr);
    // Ratios are against what came so far: the stream is not yet complete.
    for (qsizetype at = 0; at < c.stream.size(); at += 4096) {
      unpacker->feed(c.stream.mid(at, 4096));
    }
    if (c.midStream) {
      // The worker gives the space back as soon as it stops.
      EXPECT_TRUE(test::waitUntil([&] { return test::treeOf(staging).isEmpty(); }))
          << c.what << ": " << test::treeOf(staging).join(u',').toStdString();
    }
    unpacker->finishInput();
    const auto result = unpacker->takeResult();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_TRUE(result.error().contains(c.reason))
        << c.what << ": " << result.error().toStdString();
  }
}

TEST_F(StreamingUnpackerTest, AStreamStopsShortOfTheSaveFoldersFreeSpace) {
  test::SmallFileSystem small(80 * 1024 * 1024);  // room for 16 MiB above the reserve
  if (!small.valid()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator(9).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
  const QByteArray stream = archiveBytes(
      work.filePath("made"), {{"big.bin", ArchiveMember::File, big}}, test::ArchiveFormat::Tar);
  StreamingUnpacker::Options options;
  options.limits.destinationFolder = small.path();
  auto unpacker = start(options);
  ASSERT_NE(unpacker, nullptr);
  feedInPieces(*unpacker, stream, 1024 * 1024);
  const auto result = unpacker->takeResult();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().startsWith("unpacking stopped: not enough free space in " + small.path()))
      << result.error().toStdString();
  EXPECT_TRUE(test::treeOf(staging).isEmpty());
}

TEST_F(StreamingUnpackerTest, AbandonedOrDroppedMidStreamRemovesTheStagingFolder) {
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 50; ++i) {
    members.push_back({"d/f" + QByteArray::number(i), ArchiveMember::File, QByteArray(3000, 'f')});
  }
  const QString path = work.filePath("made.tar");
  ASSERT_TRUE(test::writeArchive(path, members));
  const QByteArray stream = test::readAll(path);
  for (bool abandonFirst : {true, false}) {
    auto unpacker = start();
    ASSERT_NE(unpacker, nullptr);
    unpacker->feed(stream.left(stream.size() / 2));  // the worker then waits for more
    ASSERT_TRUE(test::waitUntil([&] { return unpacker->heldBytes() == 0; }));
    if (abandonFirst) {
      unpacker->abandon();
      EXPECT_FALSE(unpacker->takeResult().has_value());
    }
    unpacker.reset();
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << abandonFirst;
  }
}

TEST(StreamChunkQueueTest, PausesAboveTheHighMarkAndNoticesBelowTheLowMark) {
  StreamChunkQueue queue(100, 40);
  int notices = 0;
  queue.setDrainedHandler([&] { ++notices; });
  const QByteArray thirty(30, 'c');
  for (int i = 0; i < 3; ++i) {
    queue.push(thirty);
  }
  EXPECT_FALSE(queue.pauseUntilDrained());  // 90 is not above 100
  queue.push(thirty);
  ASSERT_TRUE(queue.pauseUntilDrained());  // 120
  QByteArray chunk;
  ASSERT_EQ(queue.pop(chunk), StreamChunkQueue::Pop::Chunk);  // 90
  ASSERT_EQ(queue.pop(chunk), StreamChunkQueue::Pop::Chunk);  // 60
  EXPECT_EQ(notices, 0);
  ASSERT_EQ(queue.pop(chunk), StreamChunkQueue::Pop::Chunk);  // 30
  EXPECT_EQ(notices, 1);
  ASSERT_EQ(queue.pop(chunk), StreamChunkQueue::Pop::Chunk);
  EXPECT_EQ(notices, 1);  // once per pause

  // A consumer that gives up lets a waiting producer go and takes no more.
  for (int i = 0; i < 4; ++i) {
    queue.push(thirty);
  }
  ASSERT_TRUE(queue.pauseUntilDrained());
  queue.giveUp();
  EXPECT_EQ(notices, 2);
  queue.push(thirty);
  EXPECT_EQ(queue.heldBytes(), 0);
  EXPECT_FALSE(queue.pauseUntilDrained());

  StreamChunkQueue ending(100, 40);
  ending.push(thirty);
  ending.close();
  ending.push(thirty);  // after the close: dropped
  EXPECT_EQ(ending.pop(chunk), StreamChunkQueue::Pop::Chunk);
  EXPECT_EQ(ending.pop(chunk), StreamChunkQueue::Pop::End);
  ending.abort();
  EXPECT_EQ(ending.pop(chunk), StreamChunkQueue::Pop::Aborted);
}

// The whole receive road, with the streaming unpacker's worker under the
// test's control.
class StreamedReceiveTest : public test::ReceiveRoadTest {
 protected:
  void SetUp() override {
    ReceiveRoadTest::SetUp();
    ASSERT_TRUE(source.isValid());
  }
  // Holds the worker at each chunk it takes while `hold` is set.
  void holdWorker(qint64 highMark, qint64 lowMark) {
    StreamingUnpacker::Options options;
    options.highMarkBytes = highMark;
    options.lowMarkBytes = lowMark;
    options.chunkTaken = [this] {
      std::unique_lock lock(mutex);
      ++chunksTaken;
      released.wait(lock, [this] { return !hold; });
    };
    controller->transferFinisher().setStreamingUnpackOptionsForTesting(options);
  }
  void releaseWorker() {
    {
      const std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }
  void TearDown() override {
    releaseWorker();
    ReceiveRoadTest::TearDown();
  }
  bool waitForFinish() {
    return test::waitUntil([&] { return !controller->transfer.transferInProgress; }, 20000) &&
           test::waitUntil([&] { return !controller->receive.busyUnTarring; }, 20000);
  }
  // A folder of many files whose stream is about `megabytes` MiB.
  QByteArray bigStream(int megabytes) {
    const QString root = source.filePath("Big");
    EXPECT_TRUE(QDir().mkpath(root));
    for (int i = 0; i < megabytes * 4; ++i) {
      QByteArray data(256 * 1024, char('a' + i % 26));
      data.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
      EXPECT_TRUE(test::writeFile(root + "/f" + QString::number(i), data));
    }
    return test::gnuTarStream(source.path(), "Big");
  }
  StreamingUnpacker* unpacker() { return controller->transferFinisher().streamingUnpacker(); }
  // Everything in the private temporary folder and in the save folder.
  QStringList leftovers() {
    return test::treeOf(temporaryDirectory()) + test::treeOf(saveDir.path());
  }

  QTemporaryDir source;
  std::mutex mutex;
  std::condition_variable released;
  bool hold = true;
  int chunksTaken = 0;
};

TEST_F(StreamedReceiveTest, AFullQueueStopsTheReadsUntilTheWorkerDrainsIt) {
  holdWorker(1024 * 1024, 512 * 1024);
  const QByteArray stream = bigStream(24);
  auto peer = connectPeer();
  peer->send("FlickletIO - MetaData|Big.tar|0|u\n");
  peer->send(stream + kEndLine);
  ASSERT_TRUE(
      test::waitUntil([&] { return unpacker() != nullptr && unpacker()->heldBytes() > 0; }));
  test::spinFor(300);
  // The receive stopped: memory stays near the mark, TCP holds the rest.
  const qint64 held = unpacker()->heldBytes();
  EXPECT_GT(held, 1024 * 1024);
  EXPECT_LT(held, 1024 * 1024 + AsyncSocket::kMaxReadChunk + AsyncSocket::kReadAheadLimit);
  EXPECT_GT(peer->socket.pendingWriteBytes(), 8u * 1024u * 1024u);
  EXPECT_LT(controller->receive.incomingFileSizeIncremental, quint64(stream.size()) / 2);
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(chunksTaken, 1);  // held at its first chunk
  }
  // The rate floor holds the sender, not the receiver: time with the reads
  // paused for the unpacker does not count.
  clock.advance(3 * ReceiveRateFloor::kWindowMs);
  EXPECT_TRUE(controller->transfer.transferInProgress);
  releaseWorker();
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }, 20000));
  EXPECT_FALSE(peer->received.contains("cancel flicklet transfer"));
  ASSERT_TRUE(waitForFinish());
  EXPECT_EQ(notifier.last().title, "Incoming Files from u:");
  EXPECT_EQ(test::ourHiddenEntries(saveDir.path()).size(), 1);
  clock.advance(1000);  // the staging folder with the archive file goes a second later
  EXPECT_EQ(contentsOf(saveDir.path()), contentsOf(source.path()));
  EXPECT_TRUE(test::treeOf(temporaryDirectory()).isEmpty());
}

TEST_F(StreamedReceiveTest, CancelOrCloseMidStreamLeavesNothing) {
  holdWorker(1024 * 1024, 512 * 1024);
  const QByteArray stream = bigStream(8);
  for (const char* how : {"receiver cancels", "sender cancels", "connection closes", "quit"}) {
    clock.advance(2000);
    {
      const std::lock_guard lock(mutex);
      hold = true;
    }
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|Big.tar|0|u\n");
    peer->send(stream.left(stream.size() / 2));
    ASSERT_TRUE(test::waitUntil([&] {
      return unpacker() != nullptr && unpacker()->heldBytes() > 0;
    })) << how;
    if (QByteArray(how) == "receiver cancels") {
      controller->cancelTransfer();
    } else if (QByteArray(how) == "quit") {
      releaseWorker();  // quitting waits for the worker
      controller->abandonIncomingTransferForQuit();
      EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u',').toStdString();
      controller->setTransferInProgress(false);
    } else if (QByteArray(how) == "sender cancels") {
      // The sender's cancel is payload here; its close ends the receive.
      peer->socket.disconnectNow();
    } else {
      ASSERT_TRUE(peer->waitForWritten());
      peer->socket.disconnectAfterWriting();
    }
    releaseWorker();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->transfer.transferInProgress; })) << how;
    clock.advance(1000);  // the partial archive goes a second later
    EXPECT_TRUE(test::waitUntil([&] { return leftovers().isEmpty(); }))
        << how << ": " << leftovers().join(u',').toStdString();
    EXPECT_EQ(notifier.count(), 0) << how;
  }
}

TEST_F(StreamedReceiveTest, ACompressedStreamIsKeptAsItsArchiveWithTheReason) {
  releaseWorker();
  const QByteArray stream = archiveBytes(
      source.filePath("made"), {{"zeros", ArchiveMember::File, QByteArray(8 * 1024 * 1024, '\0')}},
      test::ArchiveFormat::Tar, archive_write_add_filter_bzip2);
  auto peer = connectPeer();
  peer->send("FlickletIO - MetaData|zeros.tar|0|u\n");
  // Padded to whole blocks, as a sender's tar writes them.
  const QByteArray padding((512 - stream.size() % 512) % 512, '\0');
  peer->send(stream + padding + kEndLine);
  ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
  ASSERT_TRUE(waitForFinish());
  clock.advance(1000);  // the staging folder goes a second after the unpack
  EXPECT_EQ(test::treeOf(saveDir.path()), QStringList{"zeros.tar"});
  EXPECT_EQ(alerts.last().title, "\"zeros.tar\" could not be expanded.");
  EXPECT_TRUE(
      alerts.last().informativeText.contains("not an uncompressed tar, cpio or zip archive"))
      << alerts.last().informativeText.toStdString();
  EXPECT_TRUE(test::waitUntil([&] { return test::treeOf(temporaryDirectory()).isEmpty(); }));
}

TEST_F(StreamedReceiveTest, AStreamAndItsArchiveFileTogetherStopShortOfTheFreeSpace) {
  // 80 MiB, of which the reserve keeps 64 MiB free: room for 16 MiB. The
  // content of files under 8 MiB is written twice (the archive file, then
  // the unpacked file), so 10 MiB of it take 20 MiB; a larger file's content
  // goes straight into its own file and takes its size once.
  test::SmallFileSystem small(80 * 1024 * 1024);
  if (!small.valid()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  releaseWorker();
  const QString save = small.path() + "/save";
  ASSERT_TRUE(QDir().mkpath(save));
  settings.setString("incomingDestination", save);
  QByteArray ten(10 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(ten.data()), ten.size() / 4);
  std::vector<ArchiveMember> tenSmaller;
  for (int i = 0; i < 10; ++i) {
    const qsizetype size = 1024 * 1024 - 4096;
    tenSmaller.push_back(
        {"part" + QByteArray::number(i), ArchiveMember::File, ten.mid(i * size, size)});
  }
  // Refused for room after a large file went into its own file: the rest
  // goes to the archive file, which is kept whole all the same (74 MiB).
  std::vector<ArchiveMember> largeThenSmaller{
      {"large.bin", ArchiveMember::File, QByteArray(14 * 1024 * 1024, 'l')}};
  for (int i = 0; i < 60; ++i) {
    largeThenSmaller.push_back(
        {"part" + QByteArray::number(i), ArchiveMember::File, QByteArray(1024 * 1024 - 4096, 's')});
  }
  const struct {
    const char* what;
    std::vector<ArchiveMember> members;
    QStringList saved;
  } cases[] = {
      {"ten files under 1 MiB", tenSmaller, {"ten.tar"}},
      {"one file of 10 MiB", {{"ten.bin", ArchiveMember::File, ten}}, {"ten.bin"}},
      {"a file of 14 MiB, then 60 under 1 MiB", largeThenSmaller, {"ten.tar"}},
  };
  for (const auto& c : cases) {
    QDir(save).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(save));
    const qsizetype alertsBefore = alerts.count();
    const QByteArray stream =
        archiveBytes(source.filePath("made"), c.members, test::ArchiveFormat::Tar);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|ten.tar|0|u\n");
    peer->send(stream + kEndLine);
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }, 20000)) << c.what;
    ASSERT_TRUE(waitForFinish()) << c.what;
    clock.advance(1000);
    EXPECT_EQ(test::treeOf(save), c.saved) << c.what;
    if (c.saved == QStringList{"ten.tar"}) {
      ASSERT_GT(alerts.count(), alertsBefore) << c.what;
      EXPECT_EQ(alerts.last().title, "\"ten.tar\" could not be expanded.");
      EXPECT_TRUE(alerts.last().informativeText.contains("not enough free space"))
          << alerts.last().informativeText.toStdString();
      EXPECT_TRUE(test::readAll(save + "/ten.tar") == stream) << c.what << ": the archive differs";
    } else {
      EXPECT_EQ(alerts.count(), alertsBefore) << c.what;
      EXPECT_TRUE(test::readAll(save + "/ten.bin") == ten) << c.what;
    }
  }
}

TEST_F(StreamedReceiveTest, AHostileStreamIsKeptAsItsArchiveAndReported) {
  // The large file's content goes straight into its own file: the kept
  // archive has it all the same, whether the unpack or the placing refused.
  QByteArray large(12 * 1024 * 1024 + 3, Qt::Uninitialized);
  QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
  const struct {
    const char* what;
    std::vector<ArchiveMember> members;
  } cases[] = {
      {"refused while unpacking",
       {{"large.bin", ArchiveMember::File, large},
        {"fine.txt", ArchiveMember::File, "fine"},
        {"../../evil.txt", ArchiveMember::File, "evil"},
        {"l", ArchiveMember::Symlink, {}, "/tmp"},
        {"l/x", ArchiveMember::File, "evil"}}},
      // Inside the staging folder, but out of its own item once placed.
      {"refused while placing",
       {{"large.bin", ArchiveMember::File, large},
        {"A/l", ArchiveMember::Symlink, {}, "../large.bin"}}},
  };
  releaseWorker();
  for (const auto& c : cases) {
    QDir(saveDir.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(saveDir.path()));
    const QString made = source.filePath("evil.tar");
    ASSERT_TRUE(test::writeArchive(made, c.members));
    const QByteArray stream = test::readAll(made);
    QFile::remove(made);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|evil.tar|0|u\n");
    peer->send(stream + kEndLine);
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; })) << c.what;
    ASSERT_TRUE(waitForFinish()) << c.what;
    clock.advance(1000);
    EXPECT_EQ(test::treeOf(saveDir.path()), QStringList{"evil.tar"}) << c.what;
    EXPECT_TRUE(test::readAll(savedPath("evil.tar")) == stream)
        << c.what << ": the kept archive differs";
    EXPECT_EQ(alerts.last().title, "\"evil.tar\" could not be expanded.");
    EXPECT_TRUE(test::waitUntil([&] { return test::treeOf(temporaryDirectory()).isEmpty(); }));
    EXPECT_FALSE(QFile::exists(base.filePath("evil.txt")));
    EXPECT_FALSE(QFile::exists(QDir(saveDir.path()).absoluteFilePath("../../evil.txt")));
  }
}

}  // namespace
}  // namespace flicklet
