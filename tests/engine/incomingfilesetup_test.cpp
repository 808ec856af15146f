#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "engine/incomingfilesetup.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

TEST(IncomingFileNames, ReducedToOneSafeComponent) {
  const QString longStem(300, QLatin1Char('a'));
  const struct {
    QString received;
    std::optional<QString> kept;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.config/autostart/x.desktop", "x.desktop"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"dir/", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"a/..", std::nullopt},
      {QStringLiteral("bad\u0001na\tme\u007f.txt"), "badname.txt"},
      {QString::fromUtf8("nul\0.txt", 8), "nul.txt"},
      {"~", "~"},
      {"~/x", "x"},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IncomingFileSetup::reducedReceivedName(c.received), c.kept)
        << c.received.toStdString();
  }
  // Long names are cut to 255 bytes at a character boundary, keeping the
  // extension.
  const auto cut = IncomingFileSetup::reducedReceivedName(longStem + ".txt");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->toUtf8().size(), 255);
  EXPECT_TRUE(cut->endsWith(".txt"));
  const auto wide = IncomingFileSetup::reducedReceivedName(QString(200, QChar(0x65E5)) + ".jpg");
  ASSERT_TRUE(wide.has_value());
  EXPECT_LE(wide->toUtf8().size(), 255);
  EXPECT_TRUE(wide->endsWith(".jpg"));
  EXPECT_EQ(QString::fromUtf8(wide->toUtf8()), *wide);  // no cut character
}

TEST(IncomingFileNames, ArchivesByTheirSuffixAndAtSignsInTheNameOnly) {
  using K = ReceivedArchiveKind;
  const struct {
    const char* name;
    K kind;
  } cases[] = {
      {"two.tar", K::Tar},
      {"Photos.ditto", K::Ditto},
      {"temp_archive.izip", K::Izip},
      {"my.tarot.jpg", K::None},
      {"backup.tapearchive", K::None},
      {"x.tar.gz", K::None},
      {"notes.izip.txt", K::None},
      {"tar", K::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IncomingFileSetup::archiveKindForName(QString::fromLatin1(c.name)), c.kind) << c.name;
  }
  EXPECT_EQ(IncomingFileSetup::withAtSignsReplaced("a@b@c.txt"), "a_b_c.txt");
}

class CreateTargetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(CreateTargetTest, TakenNamesGetNumberedAndLinksAreNeverFollowed) {
  ASSERT_TRUE(test::writeFile(path("name.ext"), "old"));
  ASSERT_TRUE(QFile::link(path("elsewhere"), path("link.txt")));  // dangling
  for (const char* expected : {"name_1.ext", "name_2.ext"}) {
    auto made = IncomingFileSetup::createTarget(dir.path(), "name.ext", false);
    ASSERT_TRUE(made.has_value()) << made.error().toStdString();
    EXPECT_EQ(made->path, path(expected));
    EXPECT_TRUE(made->file->isOpen());
  }
  // Overwriting replaces a regular file, never a link or a folder.
  auto replaced = IncomingFileSetup::createTarget(dir.path(), "name.ext", true);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->path, path("name.ext"));
  EXPECT_EQ(replaced->file->write("new"), 3);
  replaced->file.reset();
  EXPECT_EQ(test::readAll(path("name.ext")), "new");

  auto beside = IncomingFileSetup::createTarget(dir.path(), "link.txt", true);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->path, path("link_1.txt"));
  EXPECT_FALSE(QFile::exists(path("elsewhere")));

  ASSERT_TRUE(QDir().mkpath(path("folder")));
  auto notFolder = IncomingFileSetup::createTarget(dir.path(), "folder", true);
  ASSERT_TRUE(notFolder.has_value());
  EXPECT_EQ(notFolder->path, path("folder_1"));

  EXPECT_FALSE(IncomingFileSetup::createTarget(path("missing"), "x", false).has_value());
}

class SaveFolderTest : public test::ReceiveRoadTest {};

TEST_F(SaveFolderTest, ChosenFolderElseDownloads) {
  EXPECT_EQ(controller->incomingFileSetup().currentSaveFolder(), saveDir.path());

  QTemporaryDir other;
  settings.setString("saveURLForSandbox", other.path());
  EXPECT_EQ(controller->incomingFileSetup().currentSaveFolder(), other.path());

  // A chosen folder that is gone falls back to Downloads, made when missing.
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  settings.setString("saveURLForSandbox", other.path() + "/gone");
  settings.setString("incomingDestination", QString());
  const QString downloads = controller->incomingFileSetup().currentSaveFolder();
  EXPECT_TRUE(QFileInfo(downloads).isDir());
  qputenv("HOME", oldHome);
  EXPECT_TRUE(downloads.startsWith(home.path())) << downloads.toStdString();
}

}  // namespace
}  // namespace flicklet
