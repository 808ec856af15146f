/*
 * Packs small trees with the program's tar, zip and ditto writers and reads the archives back with
 * libarchive, so that member names and sizes are checked independently of the code that wrote
 * them. The fixture builds the input files and an output folder in a temporary place. Other tests
 * run plain shell tools through Archivers::run to cover output, exit codes and cancelling. The
 * last one checks the tar arguments without running anything.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <thread>

#include "engine/archive/archivers.h"
#include "engine/archive/dittoit.h"
#include "engine/archive/tarit.h"
#include "engine/archive/zipit.h"

namespace flicklet {
namespace {

// Input files and the out folder share one temporary folder, which is removed after each test.
class ArchiversTest : public ::testing::Test {
 protected:
  // Creates the parent folders as needed and replaces a file already there. It uses EXPECT because
  // ASSERT can't be used in a function that returns a value.
  QString make(const QString& relative, const QByteArray& data = "x") {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
  }
  // Ends in a slash because the tests append the archive's file name to it directly.
  QString out() const { return dir.filePath(QStringLiteral("out/")); }

  // Member names (and sizes) as libarchive reads them back.
  static QStringList members(const QString& archivePath) {
    // Entries read "name:size" and are sorted, so tests don't depend on the order of packing. A
    // file that can't be opened gives a single "<unreadable>", which matches no expected list.
    QStringList names;
    ::archive* reader = archive_read_new();
    archive_read_support_format_all(reader);
    if (archive_read_open_filename(reader, QFile::encodeName(archivePath).constData(), 65536) !=
        ARCHIVE_OK) {
      archive_read_free(reader);
      return {QStringLiteral("<unreadable>")};
    }
    archive_entry* entry = nullptr;
    // An error ends the loop just as the end of the archive does, so damage shows up as missing
    // names.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      names << QStringLiteral("%1:%2")
                   .arg(QString::fromUtf8(archive_entry_pathname_utf8(entry)))
                   .arg(archive_entry_size(entry));
    }
    archive_read_free(reader);
    names.sort();
    return names;
  }

  void SetUp() override { QDir().mkpath(out()); }
  QTemporaryDir dir;
};

TEST_F(ArchiversTest, TarPutsItemsFromSeveralFoldersSideBySide) {
  const QString a =
      make(QStringLiteral("d1/-a.txt"), "aaa");  // a name tar must not take as an option
  const QString b = make(QStringLiteral("d2/b.txt"), "bb");
  make(QStringLiteral("d3/sub/c.txt"), "c");
  const QString folder = dir.filePath(QStringLiteral("d3"));
  make(QStringLiteral("out/-a.txt.tar"), "stale");  // replaced, not appended to

  const auto archive = tarIt::compress({a, b, folder}, out(), nullptr);
  ASSERT_TRUE(archive) << archive.error().message.toStdString();
  // The archive is named after the first item.
  EXPECT_EQ(*archive, out() + QStringLiteral("-a.txt.tar"));
  EXPECT_EQ(members(*archive),
            (QStringList{"-a.txt:3", "b.txt:2", "d3/:0", "d3/sub/:0", "d3/sub/c.txt:1"}));
}

TEST_F(ArchiversTest, FailedTarLeavesNoArchive) {
  const QString a = make(QStringLiteral("a.txt"));
  // The first item exists, so an archive may have been started by the time the missing one fails.
  // It must not stay behind.
  const auto archive =
      tarIt::compress({a, dir.filePath(QStringLiteral("missing"))}, out(), nullptr);
  ASSERT_FALSE(archive);
  EXPECT_FALSE(archive.error().cancelled);
  EXPECT_FALSE(QFile::exists(out() + QStringLiteral("a.txt.tar")));
}

TEST_F(ArchiversTest, ZipHoldsItemsAtTheTopLevel) {
  const QString a = make(QStringLiteral("d1/a.txt"), "aaa");
  const QString b = make(QStringLiteral("d2/b.txt"), "bb");
  make(QStringLiteral("Photos/one.jpg"), "1111");
  make(QStringLiteral("Photos/deep/two.jpg"), "22");
  QFile::link(QStringLiteral("one.jpg"), dir.filePath(QStringLiteral("Photos/link")));
  QDir().mkpath(dir.filePath(QStringLiteral("out/tmp")));  // a stale staging folder is not used

  const auto loose = ZipIt::compress({a, b}, out(), nullptr);
  ASSERT_TRUE(loose);
  // Loose items get a fixed name, while a folder packed by compressIOSFolder() gives the archive
  // its own.
  EXPECT_EQ(*loose, out() + QStringLiteral("temp_archive.izip"));
  EXPECT_EQ(members(*loose), (QStringList{"a.txt:3", "b.txt:2"}));

  const auto folder =
      ZipIt::compressIOSFolder(dir.filePath(QStringLiteral("Photos")), out(), nullptr);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, out() + QStringLiteral("Photos.izip"));
  // The members carry no "Photos/" prefix, as the folder's content is packed and not the folder.
  // The link has size 0: it is stored as a link, not as a copy of the 4 bytes of one.jpg.
  EXPECT_EQ(members(*folder), (QStringList{"deep/:0", "deep/two.jpg:2", "link:0", "one.jpg:4"}));
}

TEST_F(ArchiversTest, DittoIsCpioOfTheFirstItemOnly) {
  const QString a = make(QStringLiteral("a.webloc"), "<plist/>");
  const QString b = make(QStringLiteral("b.txt"));
  const auto archive = dittoIt::compress({a, b}, out(), nullptr);
  ASSERT_TRUE(archive);
  EXPECT_EQ(*archive, out() + QStringLiteral("a.webloc.ditto"));
  // Only the first item is there, with the 8 bytes of "<plist/>".
  EXPECT_EQ(members(*archive), QStringList{"a.webloc:8"});
  QProcess cpio;
  // members() reads any format libarchive knows, so the kind of archive needs a separate check. It
  // is passed over where the file tool can't be run.
  cpio.start(QStringLiteral("/usr/bin/file"), {*archive});
  if (cpio.waitForFinished(5000) && cpio.exitCode() == 0) {
    EXPECT_TRUE(cpio.readAll().contains("cpio")) << "not a cpio archive";
  }
}

TEST_F(ArchiversTest, ToolOutputIsDrainedAndExitCodesCount) {
  // Far more error output than a pipe holds: the drain keeps the tool going.
  const auto chatty = Archivers::run(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), QStringLiteral("i=0; while [ $i -lt 20000 ]; do echo line $i >&2; "
                                            "echo out $i; i=$((i+1)); done")},
      nullptr);
  EXPECT_TRUE(chatty);
  const auto failing =
      Archivers::run(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("echo broken >&2; exit 2")}, nullptr);
  ASSERT_FALSE(failing);
  // The message is the tool's error output without its line end.
  EXPECT_EQ(failing.error().message, QStringLiteral("broken"));
  // A tool that can't be started is reported as an error as well.
  EXPECT_FALSE(Archivers::run(QStringLiteral("/nonexistent/tool"), {}, nullptr));
}

TEST_F(ArchiversTest, CancelStopsTheToolAndTheWriters) {
  const CancelToken cancel = makeCancelToken();
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->store(true);
  });
  QElapsedTimer timer;
  timer.start();
  const auto slept = Archivers::run(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, cancel);
  // Joined before the first ASSERT, because destroying a thread that is still joinable ends the
  // program.
  canceller.join();
  ASSERT_FALSE(slept);
  EXPECT_TRUE(slept.error().cancelled);
  // Far below the 30 seconds of the sleep, so the tool was stopped and not waited for.
  EXPECT_LT(timer.elapsed(), 5000);

  const QString big = make(QStringLiteral("big.bin"));
  ASSERT_TRUE(QFile::resize(big, 64 * 1024 * 1024));
  // The token stays set once it is stored, so this call starts out cancelled and must leave no
  // partial archive.
  const auto zipped = ZipIt::compress({big}, out(), cancel);  // already cancelled
  ASSERT_FALSE(zipped);
  EXPECT_TRUE(zipped.error().cancelled);
  EXPECT_FALSE(QFile::exists(out() + QStringLiteral("temp_archive.izip")));
}

TEST(ArchiverArguments, OperandsFollowDoubleDash) {
  // The last argument picks -c to create or -r to append. The path is split so that the member is
  // stored by its bare name, and "--" keeps "-rf" from being read as options.
  EXPECT_EQ(tarIt::argumentsFor(QStringLiteral("/t/x.tar"), QStringLiteral("/home/a/-rf"), true),
            (QStringList{"-cvf", "/t/x.tar", "-C", "/home/a", "--", "-rf"}));
  // The slash at the end of "/b/Folder/" is dropped before the split, or the name would come out
  // empty.
  EXPECT_EQ(tarIt::argumentsFor(QStringLiteral("/t/x.tar"), QStringLiteral("/b/Folder/"), false),
            (QStringList{"-rvf", "/t/x.tar", "-C", "/b", "--", "Folder"}));
}

}  // namespace
}  // namespace flicklet
