/*
 * Encrypts made-up plaintexts into ciphertext files and checks the bytes on disk, the returned
 * drop and the errors. The input goes in as a path or as a ReadAt callback that can shorten or
 * fail reads, and a separate Python process opens the result, so a mistake made alike in sealing
 * and opening can't hide. A chunk of up to 1 MiB becomes one frame: a 4-byte length prefix, a
 * 12-byte nonce, the ciphertext and a 16-byte tag. That is 32 bytes on top of the plaintext, from
 * which the expected sizes follow.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "browsershare/encrypteddrop.h"
#include "eventloop.h"
#include "linkserverfixture.h"

namespace flicklet::test {
namespace {

constexpr qint64 MiB = 1048576;

// An xorshift generator: the same size and seed give the same bytes in every run, so a failure can
// be repeated.
QByteArray pseudoRandomBytes(qint64 size, quint64 seed) {
  QByteArray out(size, Qt::Uninitialized);
  // A state of zero would stay zero under shifts and xors and yield only zero bytes; the set low
  // bit rules that out.
  quint64 state = seed | 1;
  for (qint64 i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

// What the reader process left behind. exitCode is -1 after a crash, which keeps it apart from 0
// for success and the 2 expected when authentication fails.
struct Reading {
  int exitCode = -1;
  QByteArray plaintext;
  QByteArray name;
};

// Decrypts with Python's cryptography AESGCM, which shares no code with ours.
Reading readWithPython(const EncryptedDrop& drop, const QString& outPath) {
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral(FLICKLET_BROWSERSHARE_TEST_DATA "/read_drop.py"), drop.keyB64,
                drop.ciphertextURL, drop.encName, outPath});
  EXPECT_TRUE(python.waitForFinished(60000));
  Reading reading;
  reading.exitCode = python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
  reading.name = python.readAllStandardOutput();
  // The file is read whatever the exit code says, even one left at outPath by an earlier call, so
  // plaintext counts only together with an exitCode of 0.
  QFile out(outPath);
  if (out.open(QIODevice::ReadOnly)) {
    reading.plaintext = out.readAll();
  }
  return reading;
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Big-endian; four bytes must be present at offset, which the caller asserts first. Unsigned char
// keeps bytes of 0x80 and above from being sign-extended.
quint32 prefixAt(const QByteArray& bytes, qint64 offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
  return (quint32{p[0]} << 24) | (quint32{p[1]} << 16) | (quint32{p[2]} << 8) | p[3];
}

// The bytes as a source that hands out at most maxRead bytes per read (less
// where the offset says so) and fails with EIO at failFrom and beyond.
EncryptedDrops::ReadAt sourceOf(const QByteArray& bytes, size_t maxRead, off_t failFrom = -1) {
  // The array is captured by reference, so it has to outlive the returned source.
  return [&bytes, maxRead, failFrom](char* buffer, size_t length, off_t offset) {
    // Only the start of a read is tested: with failFrom at 2 MiB + 10, a 1 MiB read at 2 MiB still
    // succeeds and the one at 3 MiB fails.
    if (failFrom >= 0 && offset >= failFrom) {
      errno = EIO;
      return ssize_t{-1};
    }
    if (offset >= bytes.size()) {
      return ssize_t{0};
    }
    // The cap shifts with the offset. With maxRead 4000 the read at 0 gives up to 4000 bytes and
    // the next, at 4000, up to 4000 + 4000 % 3000 = 5000.
    const size_t n = std::min({length, maxRead + static_cast<size_t>(offset % 3000),
                               static_cast<size_t>(bytes.size() - offset)});
    memcpy(buffer, bytes.constData() + offset, n);
    return static_cast<ssize_t>(n);
  };
}

class EncryptedDropTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return m_dir.filePath(name); }
  // The home folder in this path doesn't exist at first, so the code under test has to create
  // parents as well.
  QString tunnel() const { return m_dir.filePath(QStringLiteral("home/FlickletTunnel")); }
  QStringList ciphertextFiles() const {
    return QDir(tunnel()).entryList({QStringLiteral("fltun-*")}, QDir::Files | QDir::System);
  }

  QTemporaryDir m_dir;
};

// Every length rule of the format, on one thread and on several (where the
// chunks are written out of order at their offsets), read back by Python.
TEST_F(EncryptedDropTest, FormatLengthsPrefixesAndAnIndependentReader) {
  // A prefix counts what follows it in the frame, so it is the chunk length + 28. For 5 MiB + 7
  // that means five prefixes of 1048576 + 28 = 1048604 and a last one of 7 + 28 = 35. An empty
  // source gives no frame at all, and an exact multiple of 1 MiB has no empty frame at its end.
  struct Case {
    qint64 plain;
    qint64 fileLength;
    std::vector<quint32> prefixes;
  };
  const std::vector<Case> cases = {
      {0, 0, {}},
      {1, 33, {29}},
      {MiB, 1048608, {1048604}},
      {MiB + 1, 1048641, {1048604, 29}},
      {2 * MiB, 2097216, {1048604, 1048604}},
      {5 * MiB + 7, 5 * 1048608 + 7 + 32, {1048604, 1048604, 1048604, 1048604, 1048604, 35}},
  };
  const QRegularExpression keyShape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
  for (const int threads : {1, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.plain << " bytes on " << threads << " threads");
      const QByteArray plain = pseudoRandomBytes(c.plain, static_cast<quint64>(c.plain) + 3);
      writeFile(path("a.txt"), plain);
      const auto drop = EncryptedDrops::makeEncryptedDrop(path("a.txt"), tunnel(), threads);
      ASSERT_TRUE(drop.has_value());
      const QByteArray cipher = fileBytes(drop->ciphertextURL);
      EXPECT_EQ(cipher.size(), c.fileLength);
      EXPECT_EQ(drop->size, c.fileLength);
      // Walks from prefix to prefix; ending exactly at the file size shows that nothing precedes,
      // separates or follows the frames.
      qint64 offset = 0;
      for (const quint32 prefix : c.prefixes) {
        ASSERT_LE(offset + 4, cipher.size());
        EXPECT_EQ(prefixAt(cipher, offset), prefix);
        offset += 4 + prefix;
      }
      EXPECT_EQ(offset, cipher.size());
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^fltun-[A-HJ-NP-Z2-9]{12}\\.bin$"))
                      .match(QFileInfo(drop->ciphertextURL).fileName())
                      .hasMatch());
      EXPECT_EQ(QFileInfo(drop->ciphertextURL).absolutePath(),
                QFileInfo(tunnel()).absoluteFilePath());
      EXPECT_TRUE(keyShape.match(drop->keyB64).hasMatch()) << drop->keyB64.toStdString();
      // 12 bytes of nonce, 5 of a.txt and 16 of tag make 33, which is 44 base64 characters without
      // padding.
      EXPECT_EQ(drop->encName.size(), 44);
      EXPECT_EQ(drop->type, QStringLiteral("text/plain"));

      const Reading reading = readWithPython(*drop, path("out"));
      EXPECT_EQ(reading.exitCode, 0);
      EXPECT_EQ(reading.name, QByteArray("a.txt"));
      EXPECT_TRUE(reading.plaintext == plain);
    }
  }
  {
    // The full-frame prefix as bytes; a name without extension.
    const QByteArray plain = pseudoRandomBytes(MiB, 9);
    writeFile(path("b"), plain);
    const auto drop = EncryptedDrops::makeEncryptedDrop(path("b"), tunnel());
    ASSERT_TRUE(drop.has_value());
    // 0x0010001c is 1048604. The length is given because the literal starts with a NUL byte, where
    // a plain C string would end.
    EXPECT_EQ(fileBytes(drop->ciphertextURL).left(4), QByteArray("\x00\x10\x00\x1c", 4));
    EXPECT_EQ(drop->type, QStringLiteral("application/octet-stream"));
  }
}

// On tmpfs the output is reserved at the expected length and sealed in
// place through a mapping; a source that turns out longer or shorter than
// expected is still encrypted whole, and a failure still leaves no file.
TEST_F(EncryptedDropTest, InPlaceSealingOnTmpfsKeepsTheFormatWhateverTheSourceTurnsOutToBe) {
  QTemporaryDir shm(QStringLiteral("/dev/shm/flicklet-test-XXXXXX"));
  struct statfs fs {};
  if (!shm.isValid() || ::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  const QString folder = shm.filePath(QStringLiteral("FlickletTunnel"));
  const QByteArray plain = pseudoRandomBytes(5 * MiB + 7, 17);
  const EncryptedDrops::ReadAt source = sourceOf(plain, 1 << 30);
  // Exact, short by a chunk and more (the source grew), long by more than
  // a chunk (it shrank), and whole chunks only.
  for (const qint64 expected : {5 * MiB + 7, 4 * MiB + 3, 8 * MiB + 3, 5 * MiB}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "expected " << expected << " on " << threads);
      const auto drop =
          EncryptedDrops::encryptSource(source, QStringLiteral("s.bin"), folder, threads, expected);
      ASSERT_TRUE(drop.has_value());
      // The same for all four expectations: six frames, 5243079 bytes, since only the bytes really
      // read count.
      EXPECT_EQ(drop->size, 5 * 1048608 + 7 + 32);
      // Space reserved for an overestimate must be cut off again; for 8 MiB + 3 almost 3 MiB would
      // be left over.
      EXPECT_EQ(QFileInfo(drop->ciphertextURL).size(), drop->size);
      const Reading reading = readWithPython(*drop, path("out"));
      EXPECT_EQ(reading.exitCode, 0);
      EXPECT_TRUE(reading.plaintext == plain);
      // Removed so that the listing after the failing run below can demand an empty folder.
      QFile::remove(drop->ciphertextURL);
    }
  }
  const auto failed = EncryptedDrops::encryptSource(sourceOf(plain, 1 << 30, 3 * MiB + 1),
                                                    QStringLiteral("f"), folder, 4, plain.size());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, EncryptError::Kind::Read);
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::System).isEmpty());
}

// Sharing one file twice must give a new file name, key, nonce and sealed name, so the two
// ciphertexts can't be related to each other.
TEST_F(EncryptedDropTest, AChangedByteFailsAuthenticationAndTwoSharesShareNothing) {
  writeFile(path("two.bin"), pseudoRandomBytes(MiB + 1, 5));
  const auto first = EncryptedDrops::makeEncryptedDrop(path("two.bin"), tunnel());
  const auto second = EncryptedDrops::makeEncryptedDrop(path("two.bin"), tunnel());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ciphertextURL, second->ciphertextURL);
  EXPECT_NE(first->keyB64, second->keyB64);
  EXPECT_NE(first->encName, second->encName);
  // Bytes 4 to 15 are the nonce of the first frame, right after its prefix.
  EXPECT_NE(fileBytes(first->ciphertextURL).mid(4, 12),
            fileBytes(second->ciphertextURL).mid(4, 12));
  // The untouched file has to open first, or the failures below would prove nothing.
  ASSERT_EQ(readWithPython(*first, path("out")).exitCode, 0);

  // One byte of the second frame's ciphertext, then one of its tag.
  for (const qint64 offset : {qint64{1048608 + 16}, qint64{1048641 - 1}}) {
    SCOPED_TRACE(offset);
    QByteArray cipher = fileBytes(first->ciphertextURL);
    cipher[offset] = static_cast<char>(cipher[offset] ^ 0x01);
    writeFile(path("flipped.bin"), cipher);
    EncryptedDrop flipped = *first;
    flipped.ciphertextURL = path("flipped.bin");
    EXPECT_EQ(readWithPython(flipped, path("out")).exitCode, 2);
  }
  // The name is sealed too.
  EncryptedDrop otherName = *first;
  // Both shares have the same plain name, but this one was sealed under the other key, so it can't
  // be opened with this one.
  otherName.encName = second->encName;
  EXPECT_EQ(readWithPython(otherName, path("out")).exitCode, 2);
}

// A source that hands out at most a few kilobytes per read, as FUSE or NFS
// may: the chunks are still filled to 1 MiB, so nothing is cut short.
TEST_F(EncryptedDropTest, ShortReadsInMidFileAreNotTheEnd) {
  // One read gives at most 6999 bytes, so filling 1 MiB takes at least 150 of them. The last 100
  // bytes make a fifth frame, hence 5 * 32 below; sealing after each short read would add frames
  // and bytes.
  const QByteArray plain = pseudoRandomBytes(4 * MiB + 100, 11);
  const EncryptedDrops::ReadAt shortReads = sourceOf(plain, 4000);
  for (const int threads : {1, 3}) {
    const auto drop =
        EncryptedDrops::encryptSource(shortReads, QStringLiteral("n.bin"), tunnel(), threads);
    ASSERT_TRUE(drop.has_value());
    EXPECT_EQ(drop->size, plain.size() + 5 * 32);
    const Reading reading = readWithPython(*drop, path("out"));
    EXPECT_EQ(reading.exitCode, 0);
    EXPECT_TRUE(reading.plaintext == plain);
  }
}

// The read error can arrive when earlier chunks are already written, so the file has to be
// removed, and the errno of the source has to reach the caller.
TEST_F(EncryptedDropTest, AFailedEncryptionLeavesNoCiphertextFile) {
  const QByteArray plain = pseudoRandomBytes(6 * MiB, 13);
  const EncryptedDrops::ReadAt failsInChunkThree = sourceOf(plain, 1 << 30, 2 * MiB + 10);
  for (const int threads : {1, 4}) {
    const auto drop =
        EncryptedDrops::encryptSource(failsInChunkThree, QStringLiteral("x"), tunnel(), threads);
    ASSERT_FALSE(drop.has_value());
    EXPECT_EQ(drop.error().kind, EncryptError::Kind::Read);
    EXPECT_EQ(drop.error().systemError, EIO);
    EXPECT_TRUE(ciphertextFiles().isEmpty()) << ciphertextFiles().join(' ').toStdString();
  }
  const auto missing = EncryptedDrops::makeEncryptedDrop(path("absent"), tunnel());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, EncryptError::Kind::OpenInput);
  EXPECT_EQ(missing.error().systemError, ENOENT);
  EXPECT_TRUE(ciphertextFiles().isEmpty());
}

TEST_F(EncryptedDropTest, TheTunnelFolderIsPrivateAndNeverASymlink) {
  writeFile(path("a.txt"), "a");
  // Made with parents, mode 0700.
  ASSERT_TRUE(EncryptedDrops::makeEncryptedDrop(path("a.txt"), tunnel()).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(tunnel()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // An existing folder open to others is closed.
  ASSERT_EQ(::chmod(QFile::encodeName(tunnel()).constData(), 0755), 0);
  ASSERT_TRUE(EncryptedDrops::makeEncryptedDrop(path("a.txt"), tunnel()).has_value());
  ASSERT_EQ(::stat(QFile::encodeName(tunnel()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A symlink in its place is refused and nothing lands where it points.
  QDir().mkpath(path("elsewhere"));
  const QString link = path("linked/FlickletTunnel");
  QDir().mkpath(path("linked"));
  ASSERT_TRUE(QFile::link(path("elsewhere"), link));
  const auto refused = EncryptedDrops::makeEncryptedDrop(path("a.txt"), link);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EncryptError::Kind::FileWrite);
  EXPECT_TRUE(QDir(path("elsewhere")).isEmpty());
}

TEST_F(EncryptedDropTest, TheAsyncFormReportsOnTheCallersThread) {
  writeFile(path("a.txt"), pseudoRandomBytes(5 * MiB, 17));
  QObject context;
  // The outer optional tells a callback that hasn't run from one that delivered an error.
  std::optional<tl::expected<EncryptedDrop, EncryptError>> result;
  bool onCallerThread = false;
  EncryptedDrops::makeEncryptedDropAsync(path("a.txt"), tunnel(), &context, [&](const auto& r) {
    result = r;
    onCallerThread = QThread::currentThread() == context.thread();
  });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
  EXPECT_TRUE(onCallerThread);
  ASSERT_TRUE(result->has_value());
  // Exactly five full frames, with no empty sixth.
  EXPECT_EQ(QFileInfo((*result)->ciphertextURL).size(), 5 * MiB + 5 * 32);
}

}  // namespace
}  // namespace flicklet::test
