/*
 * Checks how paths chosen for sharing become one servable file, and how a link becomes a QR image.
 * A single file is passed through, while a folder or several items go into a zip inside a folder
 * that belongs to that share and is removed through removeOwnedFolder. The results are read back
 * with the command-line tools unzip and zbarimg, which must be installed, so the archives and
 * images are judged by independent readers.
 */
#include <QImage>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "browsershare/shareitems.h"
#include "linkserverfixture.h"

namespace flicklet::test {
namespace {

// `unzip -Z1` lists one entry name a line.
QStringList zipEntries(const QString& archive) {
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
  EXPECT_TRUE(unzip.waitForFinished(10000));
  EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
  QStringList names =
      QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Sorting makes the comparison independent of the order in the archive. It goes by character
  // code, so "Folder/" comes before "c.txt" in the expected lists.
  names.sort();
  return names;
}

// For a symbolic link the entry's content is the target path, which is how the folder test tells a
// stored link from a followed one.
QByteArray unzipped(const QString& archive, const QString& entry) {
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry});
  EXPECT_TRUE(unzip.waitForFinished(10000));
  return unzip.readAllStandardOutput();
}

class ShareItemsTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return m_dir.filePath(name); }
  // Nothing here creates this folder, so prepareShareItem is given a path that does not exist yet.
  QString tempDir() const { return m_dir.filePath(QStringLiteral("private")); }
  QTemporaryDir m_dir;
};

TEST_F(ShareItemsTest, OneFileIsServedAsItIs) {
  writeFile(path("x.txt"), "x");
  const auto item = ShareItems::prepareShareItem({path("missing.txt"), path("x.txt")}, tempDir());
  ASSERT_TRUE(item);
  // The owned folder is empty because the user's own file is served in place and there is nothing
  // to remove afterwards.
  EXPECT_EQ(*item, (ShareItem{path("x.txt"), QString()}));
  EXPECT_FALSE(ShareItems::prepareShareItem({path("missing.txt")}, tempDir()));
  EXPECT_FALSE(ShareItems::prepareShareItem({}, tempDir()));
}

TEST_F(ShareItemsTest, AFolderBecomesItsOwnZipInAFolderOfItsOwn) {
  writeFile(path("Photos/a/b.txt"), "bee");
  writeFile(path("outside.txt"), "secret");
  // The target resolves to a real file beside Photos. Had the link been followed, the archive
  // would hold "secret" instead of the target path.
  ASSERT_EQ(symlink("../outside.txt", path("Photos/link").toUtf8().constData()), 0);
  // Opening a FIFO for reading blocks until a writer appears, so a zip step that tried it would
  // hang the test.
  ASSERT_EQ(mkfifo(path("Photos/fifo").toUtf8().constData(), 0600), 0);

  // The trailing slash must not cost the archive its name; the second share below passes the same
  // folder without one.
  const auto first = ShareItems::prepareShareItem({path("Photos/")}, tempDir());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->path.endsWith(QStringLiteral("/Photos.zip")));
  EXPECT_TRUE(first->path.startsWith(first->ownedFolder + QLatin1Char('/')));
  EXPECT_TRUE(first->ownedFolder.startsWith(tempDir()));
  // Neither group nor others may read the folder, so both bits must be clear.
  EXPECT_EQ(QFileInfo(first->ownedFolder).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFileDevice::Permissions());
  // The link is stored as a link, the FIFO is left out (and never opened).
  EXPECT_EQ(zipEntries(first->path),
            (QStringList{"Photos/", "Photos/a/", "Photos/a/b.txt", "Photos/link"}));
  EXPECT_EQ(unzipped(first->path, QStringLiteral("Photos/a/b.txt")), "bee");
  EXPECT_EQ(unzipped(first->path, QStringLiteral("Photos/link")), "../outside.txt");

  // A second share of a folder of the same name never touches the first archive.
  const QByteArray before = sha256Of(first->path);
  // The content changes so that an overwritten first archive would give another hash.
  writeFile(path("Photos/a/b.txt"), "changed");
  const auto second = ShareItems::prepareShareItem({path("Photos")}, tempDir());
  ASSERT_TRUE(second);
  EXPECT_NE(second->path, first->path);
  EXPECT_EQ(QFileInfo(second->path).fileName(), QStringLiteral("Photos.zip"));
  EXPECT_EQ(sha256Of(first->path), before);

  ShareItems::removeOwnedFolder(first->ownedFolder);
  EXPECT_FALSE(QFile::exists(first->ownedFolder));
  EXPECT_TRUE(QFile::exists(second->path));
}

TEST_F(ShareItemsTest, SeveralItemsAreZippedUnderTheCountOfItemsThatExist) {
  writeFile(path("one/same.txt"), "first");
  writeFile(path("two/same.txt"), "second");
  writeFile(path("c.txt"), "c");
  writeFile(path("Folder/d.txt"), "d");
  // Five paths go in and one is missing, so the name says 4. Both same.txt files count towards it,
  // although only the first is stored.
  const auto item = ShareItems::prepareShareItem(
      {path("one/same.txt"), path("missing"), path("two/same.txt"), path("c.txt"), path("Folder")},
      tempDir());
  ASSERT_TRUE(item);
  EXPECT_EQ(QFileInfo(item->path).fileName(), QStringLiteral("Flicklet (4 items).zip"));
  EXPECT_EQ(zipEntries(item->path),
            (QStringList{"Flicklet (4 items)/", "Flicklet (4 items)/Folder/",
                         "Flicklet (4 items)/Folder/d.txt", "Flicklet (4 items)/c.txt",
                         "Flicklet (4 items)/same.txt"}));
  // Of two items with one name the first stays.
  EXPECT_EQ(unzipped(item->path, QStringLiteral("Flicklet (4 items)/same.txt")), "first");
  // Nothing but the share's own folder is left in the temporary folder.
  EXPECT_EQ(QDir(tempDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{QFileInfo(item->ownedFolder).fileName()});
}

TEST_F(ShareItemsTest, QrCodeDecodesToTheLinkByteForByte) {
  const QUrl link(QStringLiteral("http://192.168.1.20:41234/K7QM2XA"));
  const QImage image = ShareItems::qrImage(link, 220);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(220, 220));
  const QString png = path("qr.png");
  ASSERT_TRUE(image.save(png));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
  ASSERT_TRUE(zbar.waitForFinished(10000));
  // zbarimg ends the decoded text with a newline, hence the one added to the expected link.
  EXPECT_EQ(zbar.readAllStandardOutput(), link.toString().toUtf8() + "\n");
}

TEST_F(ShareItemsTest, ArchivesPast4GiBUseZip64) {
  // A sparse 4.1 GiB file: the archive stays small, its entry needs zip64.
  const qint64 size = (4LL << 30) + (100LL << 20);
  // truncate needs an existing file, so an empty one is written first and then extended without
  // storing data.
  writeFile(path("Big/sparse.bin"), "");
  ASSERT_EQ(truncate(path("Big/sparse.bin").toUtf8().constData(), size), 0);
  const auto item = ShareItems::prepareShareItem({path("Big")}, tempDir());
  ASSERT_TRUE(item);
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Zl"), item->path});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  // The size is 4294967296 + 104857600 = 4399824896, past the 32-bit limit of 4294967295. Cut to
  // 32 bits it would be listed as 104857600.
  EXPECT_TRUE(unzip.readAllStandardOutput().contains(QByteArray::number(size) + " "));
}

}  // namespace
}  // namespace flicklet::test
