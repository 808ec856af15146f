/*
 * Checks how a name announced by a peer becomes a file in the save folder. The name tests run
 * static functions over tables of cases: a received name is reduced to one path component, then
 * yields the saved name, the archive kind and the folder name. The target tests take those names
 * through prepareTarget, which reserves a final name but writes under a hidden one, and
 * placeCompletedFile, which gives the finished file its visible name. The last tests drive a whole
 * controller, over a socket connection and through its settings.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive/folderdescriptor.h"
#include "engine/transfer/incomingfilesetup.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

TEST(IncomingFileNames, ReducedToOneSafeComponent) {
  const QString longStem(300, QLatin1Char('a'));
  // An empty kept value means the name is refused. Only the part after the last slash or backslash
  // counts, so "a/.." is judged as ".." and "dir/" as nothing, and both fail. Control characters
  // are dropped rather than refused; the explicit length 8 keeps the embedded NUL, which would
  // otherwise end the literal.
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
  // 300 letters and ".txt" make 304 bytes, so the stem is cut to 251 letters and the 4 bytes of
  // extension stay.
  EXPECT_EQ(cut->toUtf8().size(), 255);
  EXPECT_TRUE(cut->endsWith(".txt"));
  const auto wide = IncomingFileSetup::reducedReceivedName(QString(200, QChar(0x65E5)) + ".jpg");
  ASSERT_TRUE(wide.has_value());
  // This character takes three bytes in UTF-8. After the 4 bytes of ".jpg" there is room for 251,
  // which holds 83 whole characters (249 bytes), so the result is 253 bytes and the limit is
  // checked as an upper bound rather than an exact size.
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

TEST(IncomingFileNames, EveryDerivedNameIsOneSafeComponent) {
  using K = ReceivedArchiveKind;
  const QString a250(250, QLatin1Char('a'));
  const QString a251(251, QLatin1Char('a'));
  // The folder is the saved name without its archive extension, and it must be a valid component
  // too: "...izip" would leave "..", so the whole name is refused, while "....izip" leaves "..."
  // and passes. For the long names, 251 letters and ".tar" are exactly 255 bytes and stay as they
  // are; 252 letters and ".izip" make 257, so two letters go.
  const struct {
    QString announced;
    bool accepted;
    QString saved;
    K kind;
    QString folder;
  } cases[] = {
      // Names whose folder is "." or ".." once the extension is off.
      {"...izip", false, {}, K::None, {}},
      {"...ditto", false, {}, K::None, {}},
      {"...tar", false, {}, K::None, {}},
      {"..izip", false, {}, K::None, {}},
      {"..ditto", false, {}, K::None, {}},
      {"..tar", false, {}, K::None, {}},
      {"../../...izip", false, {}, K::None, {}},
      {QStringLiteral(".\u0001..ditto"), false, {}, K::None, {}},  // "...ditto" once cleaned
      {QStringLiteral(".\t.\n"), false, {}, K::None, {}},          // ".." once cleaned
      // Dots and spaces that leave a real name.
      {"....izip", true, "....izip", K::Izip, "..."},
      {". .tar", true, ". .tar", K::Tar, ". "},
      {" .ditto", true, " .ditto", K::Ditto, " "},
      {".izip", true, ".izip", K::Izip, ".izip"},  // a hidden name with no extension
      {"my pics .izip", true, "my pics .izip", K::Izip, "my pics "},
      // Every archive extension, and suffix forms that are not one.
      {"two.tar", true, "two.tar", K::Tar, "two"},
      {"Photos.ditto", true, "Photos.ditto", K::Ditto, "Photos"},
      {"temp_archive.izip", true, "temp_archive.izip", K::Izip, "temp_archive"},
      {"name_1.izip", true, "name_1.izip", K::Izip, "name_1"},
      {"x.tar.izip", true, "x.tar.izip", K::Izip, "x.tar"},
      {"x.izip.", true, "x.izip.", K::None, {}},
      {"x.IZIP", true, "x.IZIP", K::None, {}},
      {"x.tar_1", true, "x.tar_1", K::None, {}},
      {"a@b.tar", true, "a_b.tar", K::Tar, "a_b"},
      {"report.pdf", true, "report.pdf", K::None, {}},
      // At the 255-byte limit, and past it (cut, keeping the extension).
      {a251 + ".tar", true, a251 + ".tar", K::Tar, a251},
      {a250 + ".izip", true, a250 + ".izip", K::Izip, a250},
      {a251 + "b.izip", true, a250 + ".izip", K::Izip, a250},
      {a251 + "bbbb", true, a251 + "bbbb", K::None, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced.toStdString());
    const std::optional<ReceivedNames> names = IncomingFileSetup::deriveReceivedNames(c.announced);
    ASSERT_EQ(names.has_value(), c.accepted);
    if (!names) {
      continue;
    }
    EXPECT_EQ(names->saved, c.saved);
    EXPECT_EQ(names->kind, c.kind);
    EXPECT_EQ(names->folder, c.folder);
    EXPECT_LE(names->saved.toUtf8().size(), 255);
  }
  // "..." passes because only "." and ".." have a special meaning to the file system. The length
  // limit is 255, and both control characters and an embedded NUL are refused here instead of
  // being dropped.
  const struct {
    QString name;
    bool one;
  } components[] = {
      {"a", true},
      {"...", true},
      {". ", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {QString(255, 'x'), true},
      {QString(256, 'x'), false},
      {QStringLiteral("a\u0000b"), false},
      {QStringLiteral("a\u001fb"), false},
  };
  for (const auto& c : components) {
    EXPECT_EQ(FolderDescriptor::isOneComponent(c.name), c.one) << c.name.toStdString();
  }
}

class PrepareTargetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.filePath(name); }
  // Takes a name through the same two steps as a real transfer. The name must be one that
  // derivation accepts, because EXPECT does not stop the helper before *names is dereferenced.
  tl::expected<IncomingFileSetup::PreparedTarget, QString> prepare(const QString& name,
                                                                   bool replace = false) {
    const auto names = IncomingFileSetup::deriveReceivedNames(name);
    EXPECT_TRUE(names.has_value());
    return IncomingFileSetup::prepareTarget(dir.path(), *names, replace);
  }
  QTemporaryDir dir;
};

TEST_F(PrepareTargetTest, AFileIsWrittenUnderAHiddenNameAndTakesItsReservedNameWhenComplete) {
  ASSERT_TRUE(test::writeFile(path("name.ext"), "old"));
  auto first = prepare("name.ext");
  auto second = prepare("name.ext");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->placement->finalName, "name_1.ext");
  EXPECT_EQ(first->placement->finalPath(), path("name_1.ext"));
  EXPECT_TRUE(QFileInfo(first->writtenPath).fileName().startsWith(".flicklet-partial-"));
  EXPECT_EQ(QFileInfo(first->writtenPath).absolutePath(),
            QFileInfo(dir.path()).canonicalFilePath());
  EXPECT_EQ(first->file->write("one"), 3);
  EXPECT_EQ(second->file->write("two"), 3);
  // Nothing stands under a final name before the file is complete.
  EXPECT_EQ(test::treeOf(dir.path()).size(), 3);
  EXPECT_FALSE(QFile::exists(path("name_1.ext")));

  // Both reserved name_1.ext; the one that ends second takes the next name.
  EXPECT_EQ(IncomingFileSetup::placeCompletedFile(*second->placement).value_or(""), "name_1.ext");
  EXPECT_EQ(IncomingFileSetup::placeCompletedFile(*first->placement).value_or(""), "name_2.ext");
  EXPECT_EQ(test::readAll(path("name_1.ext")), "two");
  EXPECT_EQ(test::readAll(path("name_2.ext")), "one");
  // Placing updates the placement itself when the reserved name turned out to be taken, so
  // finalPath() has to be asked again afterwards.
  EXPECT_EQ(first->placement->finalPath(), path("name_2.ext"));
  EXPECT_EQ(test::treeOf(dir.path()), (QStringList{"name.ext", "name_1.ext", "name_2.ext"}));

  // Replacing takes a regular file's place once complete, never a link's
  // or a folder's.
  auto replaced = prepare("name.ext", true);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->file->write("new"), 3);
  EXPECT_EQ(test::readAll(path("name.ext")), "old");
  EXPECT_EQ(IncomingFileSetup::placeCompletedFile(*replaced->placement).value_or(""), "name.ext");
  EXPECT_EQ(test::readAll(path("name.ext")), "new");

  // exists() follows links, so this link looks absent to it although its name is taken. Writing
  // through the link would create "elsewhere", which the check below rules out.
  ASSERT_TRUE(QFile::link(path("elsewhere"), path("link.txt")));  // dangling
  auto beside = prepare("link.txt", true);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(IncomingFileSetup::placeCompletedFile(*beside->placement).value_or(""), "link_1.txt");
  EXPECT_FALSE(QFile::exists(path("elsewhere")));
  ASSERT_TRUE(QDir().mkpath(path("folder")));
  auto notFolder = prepare("folder", true);
  ASSERT_TRUE(notFolder.has_value());
  EXPECT_EQ(IncomingFileSetup::placeCompletedFile(*notFolder->placement).value_or(""), "folder_1");

  // A save folder that does not exist gives an error instead of a target.
  EXPECT_FALSE(IncomingFileSetup::prepareTarget(path("missing"), {"x", {}, {}}, false));
}

TEST_F(PrepareTargetTest, AnArchiveIsReceivedInAPrivateStagingFolderOfTheSaveFolder) {
  auto made = prepare("pics.izip");
  ASSERT_TRUE(made.has_value()) << made.error().toStdString();
  const QStringList hidden = test::ourHiddenEntries(dir.path());
  ASSERT_EQ(hidden.size(), 1);
  EXPECT_TRUE(hidden.first().startsWith(".flicklet-staging-"));
  EXPECT_EQ(made->writtenPath,
            QFileInfo(dir.path()).canonicalFilePath() + "/" + hidden.first() + "/pics.izip");
  struct stat staging {};
  struct stat save {};
  // lstat does not follow a symbolic link, so S_ISDIR holds only for a real directory.
  ASSERT_EQ(::lstat(QFile::encodeName(path(hidden.first())).constData(), &staging), 0);
  ASSERT_EQ(::lstat(QFile::encodeName(dir.path()).constData(), &save), 0);
  EXPECT_TRUE(S_ISDIR(staging.st_mode));
  // The mask takes in the set-id and sticky bits as well as the permissions, so the mode must be
  // exactly owner-only.
  EXPECT_EQ(staging.st_mode & 07777, 0700u);
  EXPECT_EQ(staging.st_dev, save.st_dev);  // so placing is a rename
  EXPECT_EQ(made->placement->finalPath(), path("pics.izip"));
}

class SaveFolderTest : public test::ReceiveRoadTest {};

TEST_F(SaveFolderTest, ASecondFileWithA255ByteNameIsSavedUnderAShortenedVariant) {
  const QByteArray name = QByteArray(251, 'n') + ".txt";
  for (const QByteArray& data : {QByteArray("one"), QByteArray("two")}) {
    clock.advance(2000);
    auto peer = connectPeer();
    peer->send("FlickletIO - MetaData|" + name + "|3|u\n");
    peer->send(data);
    // Waiting for the close before the next round lets the first file take its name, so the second
    // one meets a conflict.
    ASSERT_TRUE(test::waitUntil([&] { return peer->closed; }));
    EXPECT_EQ(peer->received, "confirm receipt of metadata\n");
  }
  EXPECT_EQ(test::readAll(savedPath(QString::fromLatin1(name))), "one");
  // The number costs two bytes, so two letters are given up: 249 + 2 + 4 = 255.
  EXPECT_EQ(test::readAll(savedPath(QString(249, 'n') + "_1.txt")), "two");
}

TEST_F(SaveFolderTest, ChosenFolderElseDownloads) {
  EXPECT_EQ(controller->incomingFileSetup().currentSaveFolder(), saveDir.path());

  QTemporaryDir other;
  // The folder is read from the settings at the call, so a change takes effect on the same
  // controller.
  settings.setString("saveURLForSandbox", other.path());
  EXPECT_EQ(controller->incomingFileSetup().currentSaveFolder(), other.path());

  // A chosen folder that is gone falls back to Downloads, made when missing.
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  // HOME belongs to the whole process, so it is put back before the last check. The check in
  // between is an EXPECT, which lets the test go on to that step even when it fails.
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
