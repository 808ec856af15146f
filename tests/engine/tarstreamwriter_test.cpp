/*
 * Checks a tar writer by comparing its stream with what GNU tar writes for the same tree, and by
 * letting libarchive and GNU tar read it back. A fixture fills a temporary folder, the writer
 * walks it and hands a sink either pieces of bytes or open files, and the sink joins both into one
 * array. Number fields, a file that grows while it is sent, and runs that fail or are stopped have
 * tests of their own. The comparisons need tar and diff under /usr/bin.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/tarstreamwriter.h"
#include "tarfixture.h"

namespace flicklet {
namespace {

// Collects the stream as the socket would send it: pieces as they come,
// file bodies read from the open file when they are handed over.
struct CollectingSink final : TarStreamWriter::Sink {
  QByteArray stream;
  int bodies = 0;
  qsizetype largestPiece = 0;
  // Pieces still to be accepted before one is refused. The default of -1 only counts further down
  // from zero, so it sets no limit.
  int stopAfterPieces = -1;
  // Runs once, before the first body is read but after the writer has chosen its length, so a test
  // can change the file in between.
  std::function<void(const QString&)> beforeFirstBody;

  bool piece(QByteArray bytes) override {
    // With a start value of 1, the first piece is taken and lowers the count to 0, and the second
    // gets false, which tells the writer to stop.
    if (stopAfterPieces == 0) {
      return false;
    }
    --stopAfterPieces;
    largestPiece = std::max(largestPiece, bytes.size());
    stream += bytes;
    return true;
  }
  bool fileBody(const TarStreamWriter::SharedFile& file, std::uint64_t length,
                const QString& path) override {
    // The increment stands first in the condition so that a body is counted whether or not a hook
    // is set.
    if (bodies++ == 0 && beforeFirstBody) {
      beforeFirstBody(path);
    }
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    // pread takes its own offset, so the read starts at byte 0 wherever the descriptor stands.
    // Bytes added to the file since then stay out because only length bytes are asked for, while a
    // file that shrank gives a short read and fails the check below.
    const ssize_t got = ::pread(*file, bytes.data(), length, 0);
    EXPECT_EQ(got, ssize_t(length)) << "a range past the end of " << path.toStdString();
    stream += bytes;
    return true;
  }
};

// Random content makes a shifted or repeated block show up in a comparison, which a run of equal
// bytes would hide.
QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& byte : bytes) {
    byte = char(QRandomGenerator::global()->bounded(256));
  }
  return bytes;
}

// What libarchive reads: "name type size target" per member, and the bytes
// of every regular file.
struct Read {
  QStringList members;
  std::map<QString, QByteArray> bodies;
};

// Members are sorted before they are returned, so comparing two results says nothing about their
// order in the stream.
Read readWithLibarchive(const QByteArray& stream) {
  Read read;
  ::archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  EXPECT_EQ(archive_read_open_memory(reader, stream.constData(), std::size_t(stream.size())),
            ARCHIVE_OK);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
    const char* symlink = archive_entry_symlink(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // The type is printed in octal: the empty file gives "Tree/empty 100000 0 ", with nothing
    // after the last space because it has no link target.
    read.members << QStringLiteral("%1 %2 %3 %4")
                        .arg(name)
                        .arg(archive_entry_filetype(entry), 0, 8)
                        .arg(archive_entry_size(entry))
                        .arg(QString::fromUtf8(symlink    ? symlink
                                               : hardlink ? hardlink
                                                          : ""));
    // A hard link member points at data stored under another name, so no body is recorded for it.
    if (archive_entry_filetype(entry) == AE_IFREG && hardlink == nullptr) {
      QByteArray body;
      char buffer[65536];
      la_ssize_t got = 0;
      // Zero marks the end of the body and a negative value an error. Both end the loop, so a body
      // that breaks off shows up as missing bytes in the caller's comparison.
      while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
        body.append(buffer, qsizetype(got));
      }
      read.bodies[name] = body;
    }
  }
  // The loop also ends on a warning or an error; only the end of the archive passes here.
  EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(reader);
  archive_read_free(reader);
  read.members.sort();
  return read;
}

class TarStreamWriterTest : public ::testing::Test {
 protected:
  // Creates missing parent folders first. The file is closed, and its buffer flushed, when it goes
  // out of scope on return.
  QString make(const QString& relative, const QByteArray& data) {
    const QString path = dir.filePath(relative);
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
  }
  // The target is stored as given and need not exist; a relative one counts from the folder that
  // holds the link.
  void link(const QByteArray& target, const QString& relative) {
    ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(dir.filePath(relative)).constData()),
              0);
  }
  // After a failed write the error is reported, but whatever reached the sink is still returned,
  // so the caller's own checks run too.
  QByteArray written(const QString& item, CollectingSink& sink) {
    const auto done = TarStreamWriter::write(item, sink, makeCancelToken());
    EXPECT_TRUE(done) << (done ? "" : done.error().message.toStdString());
    return sink.stream;
  }

  // Long names near the 255-byte limit of one component, paths beyond 100
  // and 256 bytes, names of exactly 100 and 101 bytes, non-ASCII names,
  // short and long symlink targets, a hard link, empty files and folders,
  // bodies sent from the buffer and as open files.
  QString makeTree() {
    const QString top = QStringLiteral("Tree");
    make(top + QStringLiteral("/small.txt"), "FlickletIO - EOF\n");
    make(top + QStringLiteral("/empty"), {});
    QDir().mkpath(dir.filePath(top + QStringLiteral("/empty folder/also empty")));
    make(top + QStringLiteral("/big.bin"), randomBytes(3 * 1024 * 1024 + 77));
    // One file is a byte shorter than kFileBodyBytes and the next exactly as long, which covers
    // both sides of that border.
    make(top + QStringLiteral("/just under.bin"),
         randomBytes(qsizetype(TarStreamWriter::kFileBodyBytes) - 1));
    make(top + QStringLiteral("/just at.bin"),
         randomBytes(qsizetype(TarStreamWriter::kFileBodyBytes)));
    make(top + QStringLiteral("/Überraschung – 名前 ✓.txt"), "ü");
    const QString a(254, QLatin1Char('a'));
    const QString b(250, QLatin1Char('b'));
    // The path in the archive comes to 5 + 254 + 1 + 250 + 1 + 8 = 519 bytes.
    make(top + QLatin1Char('/') + a + QLatin1Char('/') + b + QStringLiteral("/deep.txt"), "deep");
    // "Tree/" and the name: 100 bytes fit the name field, 101 do not.
    make(top + QLatin1Char('/') + QString(95, QLatin1Char('n')), "100");
    make(top + QLatin1Char('/') + QString(96, QLatin1Char('m')), "101");
    link("small.txt", top + QStringLiteral("/link"));
    // 180 bytes are more than the 100-byte link name field of a tar header holds. Nothing exists
    // under that name, so the link dangles.
    link(QByteArray(180, 'z'), top + QStringLiteral("/long target"));
    EXPECT_EQ(
        ::link(QFile::encodeName(dir.filePath(top + QStringLiteral("/small.txt"))).constData(),
               QFile::encodeName(dir.filePath(top + QStringLiteral("/hard"))).constData()),
        0);
    // Owners other than the test's own, one without a name, and mode bits
    // beyond rwx.
    const QByteArray owned = QFile::encodeName(dir.filePath(top + QStringLiteral("/empty")));
    const QByteArray nameless =
        QFile::encodeName(dir.filePath(top + QStringLiteral("/just at.bin")));
    // Giving a file to another owner needs root; without it the files keep the test's own owner
    // and the comparison covers less.
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(owned.constData(), 65534, 65534), 0);
      EXPECT_EQ(::chown(nameless.constData(), 4242, 4243), 0);
    }
    // The mode comes after chown because a change of owner can clear the setuid bit that 04751
    // contains.
    EXPECT_EQ(::chmod(owned.constData(), 04751), 0);
    return dir.filePath(top);
  }

  QTemporaryDir dir;
};

TEST_F(TarStreamWriterTest, StreamIsByteForByteWhatGnuTarWritesAndReadsBackEverywhere) {
  const QString tree = makeTree();
  CollectingSink sink;
  const QByteArray ours = written(tree, sink);
  const QByteArray gnu = test::gnuTarStream(dir.path(), QStringLiteral("Tree"));
  ASSERT_FALSE(gnu.isEmpty());
  EXPECT_EQ(ours.size() % qsizetype(TarStreamWriter::kRecord), 0);
  EXPECT_EQ(ours.size(), gnu.size());
  // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message, which
  // gives the offset of the first difference instead.
  EXPECT_TRUE(ours == gnu)
      << "first difference at byte "
      << std::mismatch(ours.begin(), ours.end(), gnu.begin(), gnu.end()).first - ours.begin();
  EXPECT_GT(sink.bodies, 0) << "the large bodies went as open files";
  EXPECT_LE(sink.largestPiece, qsizetype(TarStreamWriter::kPieceBytes));

  // libarchive reads every member of the tree with its bytes.
  const Read read = readWithLibarchive(ours);
  EXPECT_EQ(read.members, readWithLibarchive(gnu).members);
  int files = 0;
  QDirIterator walk(tree, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    const QString path = walk.next();
    const QFileInfo info(path);
    if (info.isSymLink() || info.fileName() == QStringLiteral("hard") ||
        info.fileName() == QStringLiteral("small.txt")) {
      continue;  // links, and the two names of one file, of which one is a link member
    }
    ++files;
    const QString name = QStringLiteral("Tree/") + QDir(tree).relativeFilePath(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(read.bodies.count(name), 1U) << name.toStdString();
    EXPECT_TRUE(read.bodies.at(name) == file.readAll()) << name.toStdString();
  }
  // These are the empty file, big.bin, the two at the size border, the non-ASCII name, deep.txt
  // and the names of 100 and 101 bytes. The count fails if the walk skips some of them.
  EXPECT_EQ(files, 8);

  // GNU tar unpacks it to the same tree.
  const QString out = dir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  QProcess extract;
  extract.start(QStringLiteral("/usr/bin/tar"),
                {QStringLiteral("-xf"), QStringLiteral("-"), QStringLiteral("-C"), out});
  extract.write(ours);
  // tar reads from its standard input, and closing the channel gives it the end of that input so
  // that it can finish.
  extract.closeWriteChannel();
  ASSERT_TRUE(extract.waitForFinished(60000));
  EXPECT_EQ(extract.exitCode(), 0) << extract.readAllStandardError().toStdString();
  QProcess diff;
  // --no-dereference compares links by their targets, which the dangling one needs. diff looks at
  // names and contents but not at modes or owners; those rest on the byte comparison above.
  diff.start(QStringLiteral("/usr/bin/diff"),
             {QStringLiteral("-r"), QStringLiteral("--no-dereference"), tree,
              out + QStringLiteral("/Tree")});
  ASSERT_TRUE(diff.waitForFinished(60000));
  EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();
}

TEST_F(TarStreamWriterTest, ASingleFileOrEmptyFolderIsTheStreamGnuTarWrites) {
  make(QStringLiteral("one.txt"), "x");
  QDir().mkpath(dir.filePath(QStringLiteral("Nothing")));
  for (const QString& name : {QStringLiteral("one.txt"), QStringLiteral("Nothing")}) {
    SCOPED_TRACE(name.toStdString());
    CollectingSink sink;
    EXPECT_TRUE(written(dir.filePath(name), sink) == test::gnuTarStream(dir.path(), name));
  }
}

// One byte of an octal field goes to the closing NUL, so 11 digits in 12 bytes reach 8589934591
// and 7 digits in 8 bytes reach 2097151. One more, or a negative value, switches to big-endian
// binary with the top bit of the first byte set: 2097152 is 0x200000 and ends in 20 00 00.
TEST_F(TarStreamWriterTest, NumbersBeyondTheirOctalFieldsGoBase256) {
  struct Case {
    std::size_t width;
    std::int64_t value;
    QByteArray field;
  };
  const std::vector<Case> cases = {
      {12, 0, QByteArray("00000000000\0", 12)},
      {12, 8589934591, QByteArray("77777777777\0", 12)},  // 8 GiB - 1: the last octal
      {12, 8589934592, QByteArray("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
      {8, 2097151, QByteArray("7777777\0", 8)},
      {8, 2097152, QByteArray("\x80\0\0\0\0\x20\0\0", 8)},
      {12, -1, QByteArray(12, '\xff')},
      {12, -2, QByteArray(11, '\xff') + '\xfe'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The filler makes a byte that putNumber leaves untouched show up in the comparison.
    QByteArray field(qsizetype(c.width), '?');
    ASSERT_TRUE(TarStreamWriter::putNumber(field.data(), c.width, c.value));
    EXPECT_EQ(field.toHex(), c.field.toHex());
  }
  char small[2];
  EXPECT_FALSE(TarStreamWriter::putNumber(small, 2, 256)) << "one byte beside the marker";

  // libarchive reads a size beyond 8 GiB from a header GNU tar wrote.
  make(QStringLiteral("f"), "x");
  QByteArray stream = test::gnuTarStream(dir.path(), QStringLiteral("f"));
  ASSERT_GE(stream.size(), 1536);
  char* header = stream.data();
  // This is 8589946937, too large for 11 octal digits, so the size field takes the binary form.
  const std::int64_t huge = (std::int64_t(1) << 33) + 12345;
  ASSERT_TRUE(TarStreamWriter::putNumber(header + 124, 12, huge));
  // A tar checksum counts its own field as eight spaces, so the field is blanked before the sum is
  // taken. The changed size makes the old sum wrong, and libarchive would reject the header with
  // it.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) {
    // The cast matters where char is signed: the 0x80 marker would otherwise lower the sum.
    sum += static_cast<unsigned char>(header[i]);
  }
  // Six digits and the NUL fill seven bytes, and the eighth keeps its space, the usual layout of
  // this field.
  std::snprintf(header + 148, 8, "%06o", sum);
  ::archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  // Only the header block is handed over; the size can be read from it without a body of that
  // length.
  ASSERT_EQ(archive_read_open_memory(reader, header, 512), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  ASSERT_EQ(archive_read_next_header(reader, &entry), ARCHIVE_OK);
  EXPECT_EQ(archive_entry_size(entry), huge);
  archive_read_free(reader);
}

TEST_F(TarStreamWriterTest, AFileThatGrowsWhileSentKeepsItsSizeAndTheStreamStaysWhole) {
  const QByteArray original = randomBytes(2 * 1024 * 1024 + 3);
  const QString big = make(QStringLiteral("Grow/big.bin"), original);
  make(QStringLiteral("Grow/zz after.txt"), "after");
  CollectingSink sink;
  // The 5000 bytes come too late for the chosen length. If they were sent, they would push the
  // next header off its place and the file after this one would be lost.
  sink.beforeFirstBody = [&](const QString&) {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(randomBytes(5000));
  };
  const Read read = readWithLibarchive(written(dir.filePath(QStringLiteral("Grow")), sink));
  ASSERT_EQ(read.bodies.count(QStringLiteral("Grow/big.bin")), 1U);
  EXPECT_TRUE(read.bodies.at(QStringLiteral("Grow/big.bin")) == original);
  EXPECT_TRUE(read.bodies.at(QStringLiteral("Grow/zz after.txt")) == "after");
}

TEST_F(TarStreamWriterTest, FailuresAndStopsEndTheWalk) {
  CollectingSink missing;
  const auto vanished =
      TarStreamWriter::write(dir.filePath(QStringLiteral("gone")), missing, makeCancelToken());
  ASSERT_FALSE(vanished);
  EXPECT_FALSE(vanished.error().cancelled);
  EXPECT_TRUE(vanished.error().message.contains(QStringLiteral("gone")));

  // About 2.4 MB of content, so that the stream needs a second piece for the sink to refuse.
  for (int i = 0; i < 300; ++i) {
    make(QStringLiteral("Many/%1").arg(i), randomBytes(8000));
  }
  CollectingSink stopping;
  stopping.stopAfterPieces = 1;
  const auto stopped =
      TarStreamWriter::write(dir.filePath(QStringLiteral("Many")), stopping, makeCancelToken());
  ASSERT_FALSE(stopped);
  // A refusing sink counts as a cancelled run, unlike the missing item above, which gives an
  // ordinary error with its name.
  EXPECT_TRUE(stopped.error().cancelled);

  CollectingSink sink;
  const CancelToken cancel = makeCancelToken();
  // The token is set before the walk starts, so not even a first piece may reach the sink.
  cancel->store(true);
  const auto cancelled = TarStreamWriter::write(dir.filePath(QStringLiteral("Many")), sink, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().cancelled);
  EXPECT_TRUE(sink.stream.isEmpty());
}

}  // namespace
}  // namespace flicklet
