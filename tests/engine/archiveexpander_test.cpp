/*
 * Builds small archives on disk, unpacks them with ArchiveExpander::expand and judges the result
 * by what then lies in the folders. Each fixture test gets its own temporary folder holding a save
 * folder, a private staging folder and an outside folder that no unpacking may touch. A test
 * writes its input to the archive path, calls expand(), and compares the trees and contents with
 * what it expects. A refusal has to leave the save folder as it was and staging empty, so most
 * failure tests check the error and the folders together. The first test needs no disk, as it
 * tries the path rules on plain strings.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine/archive/archiveexpander.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

using test::ArchiveFormat;
using test::ArchiveMember;

// Path rules are judged from the text alone, so neither the members nor the links need to exist.
TEST(ArchiveExpanderNames, MemberPathsAndLinkTargets) {
  const struct {
    const char* path;
    bool safe;
  } paths[] = {
      {"a.txt", true}, {"./a.txt", true},    {"d/e/f", true}, {"d/", true},      {"..", false},
      {"../x", false}, {"d/../../x", false}, {"d/..", false}, {"/etc/x", false}, {"", false},
      {".", false},    {"a..b", true},       {"...", true},   {"//x", false},
  };
  // Only a component that is exactly ".." climbs, which is why "a..b" and "..." pass. "d/.." never
  // leaves the root but is refused like "." and "", since all three name no item of their own.
  for (const auto& c : paths) {
    EXPECT_EQ(ArchiveExpander::isSafeMemberPath(QByteArray(c.path)), c.safe) << c.path;
  }
  // tar run on "." lists the folder itself as "./". The path rule refuses ".", so that entry has
  // to be told apart by a test of its own.
  EXPECT_TRUE(ArchiveExpander::isRootMember("./"));
  EXPECT_FALSE(ArchiveExpander::isRootMember("./a"));

  // A target is followed from the folder that holds the link. For "d/e/l" to "../../x" the walk
  // starts in d/e, climbs twice to the root and ends at x, inside. For "l" to "x/../../y" it
  // enters x, returns to the root and then climbs above it, so it is outside even though it comes
  // down again.
  const struct {
    const char* member;
    const char* target;
    bool inside;
  } links[] = {
      {"l", "a.txt", true}, {"d/l", "../a.txt", true}, {"d/l", "../../a", false},
      {"l", "/tmp", false}, {"l", "..", false},        {"d/e/l", "../../x", true},
      {"l", "", false},     {"d/l", "./../.", true},   {"l", "x/../../y", false},
  };
  // Inside means within the root of the archive here. expand() asks for more: a later test has it
  // refuse "d/l" to "../d/f", which passes through the root on its way back into d.
  for (const auto& c : links) {
    EXPECT_EQ(ArchiveExpander::symlinkStaysInside(c.member, c.target), c.inside)
        << c.member << " -> " << c.target;
  }
}

// Holds the folders and paths the tests below share. They are plain members read at each call, so
// a test may point destination and staging elsewhere before it unpacks.
class ArchiveExpanderTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can take the three folders
  // as present and empty.
  void SetUp() override {
    ASSERT_TRUE(work.isValid());
    outside = work.filePath(QStringLiteral("outside"));
    destination = work.filePath(QStringLiteral("save"));
    staging = work.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkpath(outside) && QDir().mkpath(destination) && QDir().mkpath(staging));
    // Only the path is set. Each test writes its own archive there, and a later one in the same
    // test replaces it. The name stays in.tar even when the content is cpio or zip.
    archive = work.filePath(QStringLiteral("in.tar"));
  }
  // Without an argument the expander's default limits apply. The capped tests pass a pair: the
  // number of entries, then the total of unpacked bytes.
  tl::expected<QStringList, QString> expand(const ArchiveExpander::Limits& limits = {}) {
    return ArchiveExpander::expand(archive, destination, limits, staging);
  }
  // Looks at staging and outside but not at the save folder, whose expected content differs
  // between tests. It can't serve a test that puts a file of its own into outside.
  void expectNothingLeftBehind() {
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << test::treeOf(staging).join(u',').toStdString();
    EXPECT_TRUE(test::treeOf(outside).isEmpty()) << test::treeOf(outside).join(u',').toStdString();
  }

  // Removes the whole tree when the fixture is destroyed, which covers every path below that is
  // derived from it.
  QTemporaryDir work;
  QString outside, destination, staging, archive;
};

TEST_F(ArchiveExpanderTest, EveryFormatUnpacksItsTopLevelItemsSideBySide) {
  // The modes are chosen to change on the way: 04755 must lose its set-uid bit and become 0755,
  // and 0666 must lose write permission for group and others and become 0644.
  const std::vector<ArchiveMember> members = {
      {"Photos/", ArchiveMember::Dir, {}, {}, 0755},
      {"Photos/a.jpg", ArchiveMember::File, "jpeg bytes", {}, 0644},
      {"Photos/link", ArchiveMember::Symlink, {}, "a.jpg", 0777},
      {"run.sh", ArchiveMember::File, "#!/bin/sh\n", {}, 04755},  // set-uid asked for
      {"notes.txt", ArchiveMember::File, "FlickletIO - EOF\n", {}, 0666},
  };
  for (ArchiveFormat format : {ArchiveFormat::Tar, ArchiveFormat::Cpio, ArchiveFormat::Zip}) {
    // Without this the second format would meet the first one's items and get names such as
    // run_1.sh. It removes the save folder itself too, so expand() has to create it.
    QDir(destination).removeRecursively();
    ASSERT_TRUE(test::writeArchive(archive, members, format));
    const auto placed = expand();
    ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
    // Five members but three top-level items: Photos, run.sh and notes.txt. Only those are
    // reported as placed.
    EXPECT_EQ(placed->size(), 3);
    EXPECT_EQ(test::treeOf(destination),
              (QStringList{"notes.txt", "Photos/", "Photos/a.jpg", "Photos/link", "run.sh"}));
    EXPECT_EQ(test::readAll(destination + "/Photos/a.jpg"), "jpeg bytes");
    // symLinkTarget() gives an absolute path, so this shows that the relative link "a.jpg" leads
    // to its neighbour in the final place and not back into staging.
    EXPECT_EQ(QFileInfo(destination + "/Photos/link").symLinkTarget(),
              QFileInfo(destination + "/Photos/a.jpg").absoluteFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(destination + "/run.sh").constData(), &info), 0);
    // The mask 07777 keeps the set-uid, set-gid and sticky bits in the comparison. With 0777 a
    // set-uid bit left on would go unnoticed.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(QFile::encodeName(destination + "/notes.txt").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    expectNothingLeftBehind();
  }
}

// A name already taken makes the new item step aside. For a file the number goes before the
// extension, a.txt to a_1.txt. A folder is renamed as a whole, d to d_1, and not merged into the
// one present.
TEST_F(ArchiveExpanderTest, ExistingItemsAreNeverReplaced) {
  ASSERT_TRUE(test::writeFile(destination + "/a.txt", "mine"));
  ASSERT_TRUE(QDir().mkpath(destination + "/d"));
  ASSERT_TRUE(test::writeArchive(
      archive, {{"a.txt", ArchiveMember::File, "theirs"}, {"d/x", ArchiveMember::File, "x"}}));
  const auto placed = expand();
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  EXPECT_EQ(test::readAll(destination + "/a.txt"), "mine");
  EXPECT_EQ(test::readAll(destination + "/a_1.txt"), "theirs");
  EXPECT_EQ(test::readAll(destination + "/d_1/x"), "x");
}

TEST_F(ArchiveExpanderTest, HostileArchivesPlaceNothingAndWriteNothingOutside) {
  const QByteArray escapeTarget = QFile::encodeName(outside);
  // Several cases look harmless when read as text and escape only when links are followed. With
  // x/B pointing to "..", the target "x/B/../outside" reads as x/outside. Followed from the save
  // folder, x/B is the save folder itself, its ".." is the work folder, and the end is
  // work/outside. Followed inside staging it leads to a path that doesn't exist, so a check made
  // only there would find nothing.
  const struct {
    const char* what;
    std::vector<ArchiveMember> members;
  } cases[] = {
      {"dot-dot member",
       {{"ok.txt", ArchiveMember::File, "ok"},
        {"../../outside/evil", ArchiveMember::File, "evil"}}},
      {"absolute member", {{(escapeTarget + "/evil"), ArchiveMember::File, "evil"}}},
      {"link escape",
       {{"l", ArchiveMember::Symlink, {}, escapeTarget}, {"l/x", ArchiveMember::File, "evil"}}},
      {"relative link escape",
       {{"l", ArchiveMember::Symlink, {}, "../outside"}, {"l/x", ArchiveMember::File, "evil"}}},
      {"link chain escape",
       {{"d/", ArchiveMember::Dir},
        {"d/s1", ArchiveMember::Symlink, {}, ".."},
        {"s2", ArchiveMember::Symlink, {}, "d/s1/.."}}},
      {"write through a link chain that reads as inside",
       {{"d/", ArchiveMember::Dir},
        {"d/up", ArchiveMember::Symlink, {}, ".."},
        {"x", ArchiveMember::Symlink, {}, "d/up/../../outside"},
        {"./x//evil", ArchiveMember::File, "evil"}}},
      {"links that dangle while staged and lead out once placed",
       {{"x/", ArchiveMember::Dir},
        {"x/B", ArchiveMember::Symlink, {}, ".."},
        {"esc", ArchiveMember::Symlink, {}, "x/B/../outside"}}},
      {"a link up out of its own item", {{"d/l", ArchiveMember::Symlink, {}, "../d/f"}}},
      {"a link through another link",
       {{"d/a/", ArchiveMember::Dir},
        {"d/b", ArchiveMember::Symlink, {}, "a"},
        {"d/c", ArchiveMember::Symlink, {}, "b/.."}}},
      {"file over a link",
       {{"l", ArchiveMember::Symlink, {}, "."}, {"l", ArchiveMember::File, "evil"}}},
      {"hard link", {{"h", ArchiveMember::Hardlink, {}, escapeTarget + "/f"}}},
  };
  // Gives the hard link case a real file to link to, so the link could succeed if it were tried.
  // It also shows any write through a link, as its content is compared after each case.
  ASSERT_TRUE(test::writeFile(outside + "/f", "keep"));
  for (const auto& c : cases) {
    ASSERT_TRUE(test::writeArchive(archive, c.members)) << c.what;
    const auto placed = expand();
    EXPECT_FALSE(placed.has_value()) << c.what;
    // The first case begins with a harmless ok.txt. It must not appear either: one refused member
    // refuses the whole archive.
    EXPECT_TRUE(test::treeOf(destination).isEmpty()) << c.what;
    EXPECT_EQ(test::treeOf(outside), QStringList{"f"}) << c.what;
    EXPECT_EQ(test::readAll(outside + "/f"), "keep") << c.what;
    // Checked directly because expectNothingLeftBehind() wants outside empty, and here it holds f.
    EXPECT_TRUE(test::treeOf(staging).isEmpty()) << c.what;
  }
}

TEST_F(ArchiveExpanderTest, AFolderTreeTooDeepToRemoveIsRefusedAndLeavesNoStaging) {
  // 300 nested folders, then an entry that fails the unpack: the staging
  // folder must still go, so no tree in it may be deeper than its removal
  // reaches.
  QByteArray deep;
  // Gives a path of 600 bytes, far below the 4096 Linux allows, so it is the depth that counts
  // here and not the length.
  for (int i = 0; i < 300; ++i) {
    deep += "d/";
  }
  ASSERT_TRUE(test::writeArchive(
      archive, {{deep + "f", ArchiveMember::File, "x"}, {"../evil", ArchiveMember::File, "evil"}}));
  EXPECT_FALSE(expand().has_value());
  EXPECT_TRUE(test::treeOf(destination).isEmpty());
  // One level is enough: anything left of a staging tree shows as an entry at its top. Hidden
  // entries are included so that a dot-named folder can't slip by.
  EXPECT_TRUE(
      QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ArchiveExpanderTest, ARelativeArchivePathIsReadFromTheCallersFolder) {
  ASSERT_TRUE(test::writeArchive(archive, {{"a.txt", ArchiveMember::File, "a"}}));
  const QString before = QDir::currentPath();
  // The current folder belongs to the whole process, so it is put back right after the call,
  // before an ASSERT can end the test and leave later ones in a folder about to be removed.
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  // Passes just "in.tar". An expander that moved into another folder before opening the archive
  // would look for it there and fail.
  const auto placed =
      ArchiveExpander::expand(QFileInfo(archive).fileName(), destination, {}, staging);
  QDir::setCurrent(before);
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  EXPECT_EQ(test::readAll(destination + "/a.txt"), "a");
}

TEST_F(ArchiveExpanderTest, NothingIsPlacedIntoADestinationThatIsALink) {
  // What an earlier archive may have left under the name of a later one.
  const QString planted = destination + QStringLiteral("/esc");
  // The destination handed over below is this link, not the folder it leads to. If it were
  // followed, planted.txt would land in outside.
  ASSERT_TRUE(QFile::link(outside, planted));
  ASSERT_TRUE(test::writeArchive(archive, {{"planted.txt", ArchiveMember::File, "evil"}},
                                 ArchiveFormat::Zip));
  EXPECT_FALSE(ArchiveExpander::expand(archive, planted, {}, staging).has_value());
  EXPECT_TRUE(test::treeOf(outside).isEmpty());
  EXPECT_TRUE(test::treeOf(staging).isEmpty());
}

TEST_F(ArchiveExpanderTest, GnuTarMembersWithDotDotAbsoluteAndLinkEscapeAreRefused) {
  // The same attacks as GNU tar writes them, with -P keeping the prefixes.
  const QString src = work.filePath(QStringLiteral("src"));
  // The name l is a real folder under one and a link to outside under two. Taking l from two and
  // l/x from one gives an archive whose second member would be written through its first.
  ASSERT_TRUE(QDir().mkpath(src + "/one/l") && QDir().mkpath(src + "/two"));
  ASSERT_TRUE(test::writeFile(src + "/one/l/x", "evil"));
  ASSERT_TRUE(QFile::link(outside, src + "/two/l"));
  // Returns false as well when tar can't be started or takes over ten seconds, so the test stops
  // there and doesn't go on to judge a stale archive. The working folder makes "../src/one/l/x"
  // name an existing file.
  const auto tar = [&](const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(src);
    p.start(QStringLiteral("/usr/bin/tar"), QStringList{"-cPf", archive} + args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
  };
  const QStringList attacks[] = {
      {"--", "../src/one/l/x"},
      {"--", src + "/one/l/x"},
      {"-C", src + "/two", "l", "-C", src + "/one", "l/x"},
  };
  for (const QStringList& args : attacks) {
    ASSERT_TRUE(tar(args)) << args.join(u' ').toStdString();
    EXPECT_FALSE(expand().has_value()) << args.join(u' ').toStdString();
    EXPECT_TRUE(test::treeOf(destination).isEmpty());
    EXPECT_TRUE(test::treeOf(outside).isEmpty());
  }
}

TEST_F(ArchiveExpanderTest, EntryCountAndSizeAreCapped) {
  std::vector<ArchiveMember> many;
  // 300 files of one byte stay far below the 1 MiB total given with them, so only the entry count
  // can decide the next two calls.
  for (int i = 0; i < 300; ++i) {
    many.push_back({QByteArray("f") + QByteArray::number(i), ArchiveMember::File, "x"});
  }
  ASSERT_TRUE(test::writeArchive(archive, many));
  EXPECT_FALSE(expand({100, 1 << 20}).has_value());
  EXPECT_TRUE(test::treeOf(destination).isEmpty());
  // The cap is inclusive: exactly 300 entries pass with a limit of 300.
  EXPECT_TRUE(expand({300, 1 << 20}).has_value());

  // Clears the 300 files just placed, or the check for an empty save folder below would fail
  // whatever the expander did.
  QDir(destination).removeRecursively();
  // 64 KiB of one letter deflate to far less than the 32 KiB limit, so a refusal shows that
  // unpacked bytes are counted and not the size of the archive.
  ASSERT_TRUE(test::writeArchive(
      archive, {{"big", ArchiveMember::File, QByteArray(64 * 1024, 'z')}}, ArchiveFormat::Zip));
  EXPECT_FALSE(expand({10, 32 * 1024}).has_value());
  EXPECT_TRUE(test::treeOf(destination).isEmpty());
  expectNothingLeftBehind();
}

// Lines of a log: ordinary text that deflates some ten times.
QByteArray logText(qsizetype bytes) {
  QByteArray text;
  // The fixed seed gives the same text in every run, so its compression ratio doesn't drift
  // between runs.
  QRandomGenerator random(3);
  static const char* const kWords[] = {"served", "queued", "retried", "dropped", "cached"};
  // Lines are added whole, so the result may run past the size asked for by part of a line.
  while (text.size() < bytes) {
    text += "2026-12-19 05:" + QByteArray::number(random.bounded(10, 60)) + " INFO request " +
            QByteArray::number(random.bounded(100000)) + " " + kWords[random.bounded(5)] + " in " +
            QByteArray::number(random.bounded(1000)) + " ms\n";
  }
  return text;
}

// Content that compression can't shrink: an archive of it is about as large as the data, which
// keeps the ratio limit out of tests that are about something else.
QByteArray randomBytes(qsizetype bytes) {
  QByteArray data(bytes, Qt::Uninitialized);
  QRandomGenerator random(5);
  random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
  return data;
}

TEST_F(ArchiveExpanderTest, CompressedTarAndCpioAreRefusedUnread) {
  using Filter = int (*)(struct archive*);
  for (ArchiveFormat format : {ArchiveFormat::Tar, ArchiveFormat::Cpio}) {
    // The same refusal is wanted for each of the six pairs of format and filter.
    for (Filter filter :
         {Filter(archive_write_add_filter_bzip2), Filter(archive_write_add_filter_gzip),
          Filter(archive_write_add_filter_xz)}) {
      ASSERT_TRUE(test::writeArchive(
          archive, {{"zeros", ArchiveMember::File, QByteArray(4 * 1024 * 1024, '\0')}}, format,
          filter));
      // Proves that the filter took effect. Stored plainly, the archive would be over 4 MiB and
      // the test would show nothing.
      ASSERT_LT(QFileInfo(archive).size(), 8192);
      const auto placed = expand();
      ASSERT_FALSE(placed.has_value()) << int(format);
      // The wording ties the refusal to the kind of archive. A failure over size or ratio would
      // also return an error, but would mean that the content had been unpacked first.
      EXPECT_TRUE(placed.error().startsWith("not an uncompressed tar, cpio or zip archive"))
          << placed.error().toStdString();
      EXPECT_TRUE(test::treeOf(destination).isEmpty());
      expectNothingLeftBehind();
    }
  }
}

TEST_F(ArchiveExpanderTest, UnpackedTotalIsHeldToARatioOfTheArchive) {
  // 64 MiB of zeros deflate to some 64 KiB: a thousand to one.
  ASSERT_TRUE(
      test::writeArchive(archive,
                         {{"a.txt", ArchiveMember::File, "first"},
                          {"zeros", ArchiveMember::File, QByteArray(64 * 1024 * 1024, '\0')}},
                         ArchiveFormat::Zip));
  const auto bomb = expand();
  ASSERT_FALSE(bomb.has_value());
  EXPECT_TRUE(bomb.error().contains("more than 100 times")) << bomb.error().toStdString();
  // a.txt comes before the zeros and is well within bounds, yet it isn't placed: the limit fails
  // the archive as a whole.
  EXPECT_TRUE(test::treeOf(destination).isEmpty());
  expectNothingLeftBehind();

  // Ordinary text, and a small file far more compressible than the ratio
  // (within the allowance), still unpack.
  const QByteArray text = logText(8 * 1024 * 1024);
  const QByteArray blank(2 * 1024 * 1024, ' ');
  ASSERT_TRUE(test::writeArchive(archive,
                                 {{"Logs/", ArchiveMember::Dir},
                                  {"Logs/server.log", ArchiveMember::File, text},
                                  {"Logs/blank.txt", ArchiveMember::File, blank}},
                                 ArchiveFormat::Zip));
  const auto placed = expand();
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  // Digests are compared so that a mismatch prints two short strings and not 8 MiB of text.
  EXPECT_EQ(test::sha256(test::readAll(destination + "/Logs/server.log")), test::sha256(text));
  EXPECT_EQ(test::readAll(destination + "/Logs/blank.txt"), blank);
}

TEST_F(ArchiveExpanderTest, ASparseEntryCountsAtItsFullSize) {
  // GNU tar keeps a sparse file of 8 GiB as a few blocks.
  const QString sparse = work.filePath("disk.img");
  QFile file(sparse);
  // Growing a file by resize() writes no data, so on file systems with holes the 8 GiB take next
  // to no disk space.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(8) * 1024 * 1024 * 1024));
  file.close();
  QProcess tar;
  tar.start("/usr/bin/tar", {"--sparse", "-cf", archive, "-C", work.path(), "--", "disk.img"});
  ASSERT_TRUE(tar.waitForFinished(30000) && tar.exitCode() == 0);
  QFile::remove(sparse);
  // Makes sure tar recorded the hole and not 8 GiB of zeros. From under 64 KiB to 8 GiB is more
  // than 131,000 times, far past the ratio.
  ASSERT_LT(QFileInfo(archive).size(), 64 * 1024);
  const auto placed = expand();
  ASSERT_FALSE(placed.has_value());
  EXPECT_TRUE(placed.error().contains("more than 100 times")) << placed.error().toStdString();
  EXPECT_TRUE(test::treeOf(destination).isEmpty());
  expectNothingLeftBehind();
}

TEST_F(ArchiveExpanderTest, UnpackingStopsShortOfTheSaveFoldersFreeSpace) {
  // 80 MiB, of which the reserve keeps 64 MiB free: room for 16 MiB.
  test::SmallFileSystem small(80 * 1024 * 1024);
  // Without the small file system there is no cheap way to run short of space, so the test is
  // skipped and not failed.
  if (!small.valid()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  // Staging sits on the save folder's own file system, as in the program.
  destination = small.path() + "/save";
  staging = small.path() + "/stage";
  // The archive itself stays in the work folder on the other file system, so it takes nothing from
  // the 80 MiB.
  ASSERT_TRUE(QDir().mkpath(destination) && QDir().mkpath(staging));
  // 6000 one-byte files, a zip of some 600 KiB, hold 6 KiB of content but
  // take a 4 KiB block each: 23 MiB.
  std::vector<ArchiveMember> tiny;
  for (int i = 0; i < 6000; ++i) {
    tiny.push_back({"d/f" + QByteArray::number(i), ArchiveMember::File, "x"});
  }
  // Both cases pass the 16 MiB of room in different ways: the first by content, 24 MiB, the second
  // only by blocks, 6000 times 4 KiB. A count of content bytes alone would let the second through.
  const struct {
    const char* what;
    std::vector<ArchiveMember> members;
    ArchiveFormat format;
  } cases[] = {
      {"one big file",
       {{"big.bin", ArchiveMember::File, randomBytes(24 * 1024 * 1024)}},
       ArchiveFormat::Tar},
      {"thousands of one-byte files", tiny, ArchiveFormat::Zip},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::writeArchive(archive, c.members, c.format)) << c.what;
    const auto refused = expand();
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_TRUE(
        refused.error().startsWith("unpacking stopped: not enough free space in " + destination))
        << c.what << ": " << refused.error().toStdString();
    // Only the two empty folders may remain. Partly unpacked files would go on using the space
    // whose shortage caused the refusal.
    EXPECT_EQ(test::treeOf(small.path()), (QStringList{"save/", "stage/"})) << c.what;
    expectNothingLeftBehind();
  }

  // 4 MiB lie well within the 16 MiB of room, so the space check is shown to let through what
  // fits.
  const QByteArray fits = randomBytes(4 * 1024 * 1024);
  ASSERT_TRUE(test::writeArchive(archive, {{"fits.bin", ArchiveMember::File, fits}}));
  const auto placed = expand();
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  EXPECT_EQ(test::readAll(destination + "/fits.bin"), fits);
}

TEST_F(ArchiveExpanderTest, DamagedArchiveFailsAndSpecialFilesAreSkipped) {
  // 700 equal bytes match none of the accepted formats, so this one fails as a whole.
  ASSERT_TRUE(test::writeFile(archive, QByteArray(700, 'q')));
  EXPECT_FALSE(expand().has_value());

  // A fifo is passed over and the rest is placed. Hard links are treated differently: in an
  // earlier test one refuses the whole archive.
  ASSERT_TRUE(test::writeArchive(
      archive, {{"fifo", ArchiveMember::Fifo}, {"kept.txt", ArchiveMember::File, "k"}}));
  const auto placed = expand();
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  EXPECT_EQ(test::treeOf(destination), QStringList{"kept.txt"});
}

QByteArray linkTarget(const QString& path) {
  char target[4096];
  // readlink() adds no terminating zero, so the returned length has to bound the copy. An error
  // gives an empty result.
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
  return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// What `tar -x` makes of an archive, in the terms a user sees: every
// path with its type, size, content digest, permissions and modification
// time, folders included.
QString describeTree(const QString& root) {
  QStringList out;
  for (const QString& path : test::treeOf(root)) {
    const QString full = root + u'/' + path;
    struct stat info {};
    // lstat() describes a link itself. stat() would report the target's size and time, and would
    // fail on a link that dangles.
    if (::lstat(QFile::encodeName(full).constData(), &info) != 0) {
      // Keeps a line for the path, so a comparison shows which entry was lost and not just a
      // shorter list.
      out << path + QStringLiteral(" missing");
      continue;
    }
    const bool link = S_ISLNK(info.st_mode);
    const bool folder = S_ISDIR(info.st_mode);
    const QString content = S_ISREG(info.st_mode)
                                ? QString::fromLatin1(test::sha256(test::readAll(full)))
                            : link ? QString::fromUtf8(linkTarget(full))
                                   : QString();
    // The mode is octal and includes the file type, so a plain 0644 file reads 100644. Folder
    // sizes are put to 0 because they depend on the file system, and link times are left out of
    // the comparison.
    out << QStringLiteral("%1 %2 %3 %4 %5")
               .arg(path)
               .arg(info.st_mode, 0, 8)
               .arg(folder ? 0 : qint64(info.st_size))
               .arg(link ? 0 : qint64(info.st_mtim.tv_sec))
               .arg(content);
  }
  return out.join(u'\n');
}

void setModified(const QString& path, qint64 seconds) {
  // lutimes() sets the time of a link itself. utimes() would follow it and overwrite the time
  // already given to its target.
  const struct timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

TEST_F(ArchiveExpanderTest, AGnuTarOfATreeUnpacksAsTarUnpacksIt) {
  // Files on either side of the size whose content is written later on
  // the writer's second thread, an empty file, a hole at a file's end,
  // nested folders listed before their content (their times must survive
  // it), a link, and old times everywhere.
  const QString tree = work.filePath(QStringLiteral("tree"));
  ASSERT_TRUE(QDir().mkpath(tree + "/Album/Raw/Deep"));
  // 65536 and 65537 bytes sit on both sides of the size limit at which writing changes hands, so
  // an error of one byte there would show in a digest.
  const struct {
    const char* path;
    qint64 bytes;
  } files[] = {{"Album/a.jpg", 65536},      {"Album/b.jpg", 65537},  {"Album/Raw/c.raw", 300000},
               {"Album/Raw/Deep/empty", 0}, {"Album/notes.txt", 17}, {"Album/run.sh", 40}};
  for (const auto& f : files) {
    ASSERT_TRUE(test::writeFile(tree + u'/' + QLatin1String(f.path), randomBytes(int(f.bytes))));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(tree + "/Album/run.sh").constData(), 0755), 0);
  QFile holed(tree + "/Album/Raw/disk.img");
  // 5000 bytes of data, then a hole up to 3 MiB. The file must end at its full length even though
  // nothing is written at its end.
  ASSERT_TRUE(holed.open(QIODevice::WriteOnly) && holed.write(randomBytes(5000)) == 5000 &&
              holed.resize(3 * 1024 * 1024));
  holed.close();
  ASSERT_TRUE(QFile::link(QStringLiteral("Raw/c.raw"), tree + "/Album/link"));
  // Times start in 2001 and rise by an hour per path, so no two are equal and a swapped or lost
  // one shows. This comes after all files are made, because adding an entry to a folder changes
  // that folder's time.
  qint64 when = 1'000'000'000;
  for (const QString& path : test::treeOf(tree)) {
    setModified(tree + u'/' + path, when += 3600);
  }
  QProcess tar;
  tar.start("/usr/bin/tar", {"--sparse", "-cf", archive, "-C", tree, "--", "Album"});
  ASSERT_TRUE(tar.waitForFinished(30000) && tar.exitCode() == 0);

  const QString byTar = work.filePath(QStringLiteral("bytar"));
  ASSERT_TRUE(QDir().mkpath(byTar));
  // tar's own unpacking is the yardstick. It goes into a separate folder so that neither result
  // can influence the other.
  tar.start("/usr/bin/tar", {"-xf", archive, "-C", byTar});
  ASSERT_TRUE(tar.waitForFinished(30000) && tar.exitCode() == 0);
  const auto placed = expand();
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  EXPECT_EQ(describeTree(destination).toStdString(), describeTree(byTar).toStdString());
  // Also compared with the source tree, so that something lost by both tar and the expander would
  // still be noticed.
  EXPECT_EQ(describeTree(destination).toStdString(), describeTree(tree).toStdString());
  expectNothingLeftBehind();
}

TEST_F(ArchiveExpanderTest, ArchivesThatNameAPathTwiceOrLeaveItsFoldersOutEndAsTarLeavesThem) {
  // Within one archive the later entry wins, unlike items already in the save folder, which are
  // kept. A folder listed again keeps its content, so d/x survives the second "d/". A file gives
  // way to a folder of the same name, as e does, and an empty folder to a file, as f does.
  const std::vector<ArchiveMember> members = {
      {"a/b/c.txt", ArchiveMember::File, "no folders listed"},
      {"twice.txt", ArchiveMember::File, "first"},
      {"twice.txt", ArchiveMember::File, "second, longer"},
      {"d/", ArchiveMember::Dir},
      {"d/x", ArchiveMember::File, "x"},
      {"d/", ArchiveMember::Dir},
      {"e", ArchiveMember::File, "a file where a folder comes next"},
      {"e/", ArchiveMember::Dir},
      {"e/y", ArchiveMember::File, "y"},
      {"f/", ArchiveMember::Dir},
      {"f", ArchiveMember::File, "a file over an empty folder"},
  };
  ASSERT_TRUE(test::writeArchive(archive, members));
  const auto placed = expand();
  ASSERT_TRUE(placed.has_value()) << placed.error().toStdString();
  // Each repeated name appears once. No twice_1.txt may turn up, as renaming is for clashes with
  // the save folder.
  EXPECT_EQ(test::treeOf(destination),
            (QStringList{"a/", "a/b/", "a/b/c.txt", "d/", "d/x", "e/", "e/y", "f", "twice.txt"}));
  EXPECT_EQ(test::readAll(destination + "/a/b/c.txt"), "no folders listed");
  EXPECT_EQ(test::readAll(destination + "/twice.txt"), "second, longer");
  EXPECT_EQ(test::readAll(destination + "/d/x"), "x");
  EXPECT_EQ(test::readAll(destination + "/f"), "a file over an empty folder");
  expectNothingLeftBehind();
}

TEST_F(ArchiveExpanderTest, AFileThatCannotBeWrittenFailsTheUnpackAndPlacesNothing) {
  // Content written on the writer's second thread fails there (a file size
  // limit, as a full disk would): the unpack must fail, not finish.
  std::vector<ArchiveMember> members;
  // Only f150 exceeds the 32 KiB limit set below, with 48 KiB. It has 49 files after it, so the
  // failure comes while there is still work to read and must not be lost by the time the unpack
  // ends.
  for (int i = 0; i < 200; ++i) {
    members.push_back({QByteArray("many/f") + QByteArray::number(i), ArchiveMember::File,
                       randomBytes(i == 150 ? 48 * 1024 : 100)});
  }
  // Written before the limit is set, since the archive itself is larger than 32 KiB.
  ASSERT_TRUE(test::writeArchive(archive, members));
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // SIGXFSZ ends the process by default. When it is ignored, the write past the limit fails with
  // EFBIG instead, which the expander can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  // Only the soft limit is lowered, so the process may raise it again without special rights.
  limited.rlim_cur = 32 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit and the signal handler hold for the whole process. Both are restored before the
  // first ASSERT, as an early return would leave them in force for later tests.
  const auto placed = expand();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(placed.has_value());
  // The error must name the file that failed, not whichever one was being read when the failure
  // was noticed.
  EXPECT_TRUE(placed.error().contains("many/f150")) << placed.error().toStdString();
  EXPECT_TRUE(test::treeOf(destination).isEmpty());
  expectNothingLeftBehind();
}

}  // namespace
}  // namespace flicklet
