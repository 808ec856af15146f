/*
 * Exercises the cloud folder end to end on real directories: files sent to the cloud row must land
 * whole in a synced folder, appear in the picker's list and be copied to a local cache. Two plain
 * tests first pin down the size text and the name shortening. The rest share a fixture that joins
 * a real CloudFolder to a controller with recording fakes for alerts and desktop calls. Most
 * results arrive through the event loop, so the tests start an action, poll with waitUntil, and
 * then compare files, listed names, alerts and indicator flashes.
 */
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controllerfixture.h"
#include "desktop/cloudfolder.h"
#include "desktop/cloudpickerviews.h"
#include "desktop/prefscontroller.h"
#include "engine/discovery/networkchanges.h"
#include "engine/protocol/destinationentries.h"
#include "eventloop.h"
#include "platform/temporarydirectory.h"

namespace flicklet::test {
namespace {

// The step to the next unit is taken strictly above 1024, not at it. So 1024 stays "1024.00 B",
// while 1025 is divided once to about 1.001 and prints as "1.00 KB"; 1048577 passes two steps the
// same way and gives "1.00 MB". TB is the last unit, so larger values just grow: 4096 times kTB
// prints as "4096.00 TB".
TEST(CloudSizeTextTest, UnitsStepAboveEachThousandTwentyFourAndStopAtTB) {
  constexpr double kTB = 1024.0 * 1024 * 1024 * 1024;
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {3, "3.00 B"},          {512, "512.00 B"},          {1024, "1024.00 B"},
      {1025, "1.00 KB"},      {1536, "1.50 KB"},          {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},   {kTB * 1024, "1024.00 TB"}, {kTB * 4096, "4096.00 TB"},
      {1.5 * kTB, "1.50 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CloudFolder::transformedValue(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
  }
  // Integers are formatted like doubles. Text gives a null result even when it reads as a number,
  // and so does an empty variant.
  EXPECT_EQ(CloudFolder::transformedValue(qint64(2048)), QStringLiteral("2.00 KB"));
  EXPECT_TRUE(CloudFolder::transformedValue(QStringLiteral("12")).isNull());
  EXPECT_TRUE(CloudFolder::transformedValue(QVariant()).isNull());
}

// One pixel per character: a 50-character name needs 88 pixels whole.
TEST(ImageTextCellTest, LongNamesAreCutStepwiseOnlyBesideAnIcon) {
  // A fake measure makes the widths independent of installed fonts, so the expected cuts are the
  // same on each machine.
  const auto measure = [](const QString& s) { return qreal(s.size()); };
  const QString name = QString(50, QLatin1Char('n'));
  const struct {
    qreal width;
    int kept;  // characters before "...", 0 for the whole name
  } cases[] = {{100, 0}, {88, 0}, {80, 38}, {70, 30}, {60, 20}, {50, 10}, {40, 5}, {1, 5}};
  // The expected cuts fit a fixed 38 pixels on top of the kept characters, with the dots not
  // counted. At width 70, keeping 38 would need 76, so the next step of 30 is taken, needing 68.
  // At width 40 even 5 characters need 43, but 5 is the floor and is used however narrow the cell
  // is.
  for (const auto& c : cases) {
    const QString expected =
        c.kept == 0 ? name : QString(c.kept, QLatin1Char('n')) + QStringLiteral("...");
    EXPECT_EQ(ImageTextCell::truncatedText(name, c.width, true, false, measure), expected)
        << c.width;
  }
  // Bold takes 25 pixels more at every step.
  EXPECT_EQ(ImageTextCell::truncatedText(name, 100, true, true, measure),
            QString(30, QLatin1Char('n')) + QStringLiteral("..."));
  // Five characters is already the floor, so "short" comes back whole at width 1. One character
  // more and the cut applies, although "sixsi..." is longer than the name it replaces.
  EXPECT_EQ(ImageTextCell::truncatedText(QStringLiteral("short"), 1, true, false, measure),
            QStringLiteral("short"));
  EXPECT_EQ(ImageTextCell::truncatedText(QStringLiteral("sixsix"), 1, true, false, measure),
            QStringLiteral("sixsi..."));
  // Without an icon the width is ignored: the same 50 characters come back uncut at width 1.
  EXPECT_EQ(ImageTextCell::truncatedText(name, 1, false, false, measure), name);
}

// A file that can't be opened yields a marker instead of empty data, so a missing file is not
// mistaken for an empty one. That also lets callers poll a path which doesn't exist yet: the
// comparison with the expected bytes simply fails until the file arrives.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces the content of an existing file in place, which the test for outside changes relies on.
// The data is flushed when the QFile is destroyed at the end. The function must return void
// because ASSERT_TRUE returns from it on failure; that ends this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
  file.write(data);
}

// The real cloud folder over a temporary folder, in front of a controller
// with recording views: drops reach it through the engine's send road.
class CloudFolderTest : public ::testing::Test, protected ControllerFakes {
 protected:
  // Builds the directories, then the cloud folder, then the controller. The controller is a shared
  // instance, so one left by an earlier test is destroyed before the new one is made.
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("synced"));
    QDir(root.path()).mkpath(QStringLiteral("work"));
    QDir(root.path()).mkpath(QStringLiteral("tmp"));
    folder = root.filePath(QStringLiteral("synced"));
    setTemporaryDirectoryBaseForTesting(root.filePath(QStringLiteral("tmp")));
    dealWithTheData::destroyForTesting();
    CloudFolder::Hooks hooks;
    // The hooks capture the fixture and read c when they are called, not here. That is what allows
    // the cloud folder to be built before the controller, but neither of these two may run until c
    // is set.
    hooks.addICloudDestination = [this] { c->addICloudDestination(); };
    hooks.setICloudGo = [this](bool go) { c->ui.iCloudGo = go; };
    // Records the path instead of opening it, so no outside program is started by a double-click
    // test.
    hooks.openFile = [this](const QString& path) { opened << path; };
    hooks.cacheFolder = root.filePath(QStringLiteral("cache/Flicklet/iCloud"));
    cloudFolder = std::make_unique<CloudFolder>(settings, alerts, std::move(hooks));
    cloud = cloudFolder.get();
    c = makeController();
    c->platform.truncatedUserNameFromBonjour = QStringLiteral("Alex");
    NetworkChangeHooks wake;
    // Waking from sleep takes the same road to the row as the cloud folder's own hook, which is
    // why the row must not be doubled when both have run.
    wake.addICloudDestination = [this] { c->addICloudDestination(); };
    c->networkChanges().setHooks(std::move(wake));
  }
  void TearDown() override {
    // The controller goes first, while the cloud folder it was set up with still exists. The short
    // spin afterwards lets events already queued by either of them run before the fixture's
    // members are destroyed.
    dealWithTheData::destroyForTesting();
    cloudFolder.reset();
    spinFor(20);
  }

  // The folder path is not an argument of setupICloudFromPrefs, so both settings must be stored
  // before the call. Returning from here doesn't mean the folder has been read: tests wait for
  // iCloudFilesDict() or the listed names before relying on its content. Unusable paths may be
  // passed too.
  void turnOn(const QString& path) {
    settings.set(settingkeys::iCloud, true);
    settings.set(settingkeys::iCloudFolder, path);
    cloudFolder->setupICloudFromPrefs(true);
  }
  // Creates a source file outside the synced folder and returns its full path. Using a name again
  // overwrites the earlier file.
  QString work(const QString& name, const QByteArray& data) {
    const QString path = root.filePath(QStringLiteral("work/") + name);
    writeFile(path, data);
    return path;
  }
  QString cached(const QString& name) const {
    return cloudFolder->currentSearchPathICloud() + QLatin1Char('/') + name;
  }
  // Gives -1 when the row is absent, so callers that need the row's presence compare with 0.
  int cloudRow() const {
    return int(c->peers.discoveredServices.indexOf(DestinationEntry::iCloudEntry()));
  }
  // Reads the names from the picker's model in row order, so a comparison checks the sorting as
  // well as the content, and an index in the result is also a table row.
  QStringList listedNames() {
    QStringList names;
    for (int row = 0; row < cloudFolder->picker().model().rowCount(); ++row) {
      names << cloudFolder->picker().model().nameAt(row);
    }
    return names;
  }
  // Tells that no transfer is running, not how it ended; success or failure is read from the
  // desktop's flash counts.
  bool transferEnded() const { return !c->transfer.transferInProgress; }
  // The list is optional and has no value until the folder has been read, so that is tested first.
  // The size is compared as formatted text, such as "2.00 KB", not as a byte count.
  bool listedWithSize(const QString& name, const QString& size) const {
    const auto& files = cloudFolder->iCloudFilesDict();
    return files && files->contains(name) && files->value(name).size == size;
  }

  // Declared first so that it is destroyed last: the directory tree is deleted after the members
  // that use paths inside it are gone.
  QTemporaryDir root;
  QString folder;
  QStringList opened;
  std::unique_ptr<CloudFolder> cloudFolder;
  dealWithTheData* c = nullptr;
};

// The three clicks turn the box on, off and on again. The folder is asked for on the first click
// and remembered in the settings, so the third click asks nothing, shows no second notice and adds
// no second row.
TEST_F(CloudFolderTest, CheckBoxOnTwiceShowsTheNoticeOnceAndOneRow) {
  PrefsController::Hooks hooks;
  int asked = 0;
  hooks.chooseFolder = [&](QWidget*, const QString&) {
    ++asked;
    return std::optional<QString>(folder);
  };
  hooks.setupICloudFromPrefs = [this](bool on) { cloudFolder->setupICloudFromPrefs(on); };
  PrefsController prefs(settings, sounds, alerts, std::move(hooks));
  auto* box = prefs.window().findChild<QCheckBox*>(QStringLiteral("useICloudCheckBox"));
  ASSERT_NE(box, nullptr);
  box->click();
  box->click();
  box->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(alerts.titles(), QStringList{CloudFolder::kNoticeTitle});
  EXPECT_EQ(c->peers.discoveredServices.count(DestinationEntry::iCloudEntry()), 1);
  EXPECT_TRUE(settings.value(settingkeys::iCloud));
  EXPECT_EQ(settings.value(settingkeys::iCloudFolder), folder);
  EXPECT_TRUE(c->ui.iCloudGo);

  // The wake road puts the row back while the folder is up.
  c->machineJustAwokeFromSleep();
  EXPECT_EQ(c->peers.discoveredServices.count(DestinationEntry::iCloudEntry()), 1);
}

// The row comes back at launch only while the box is on and the folder can
// be used.
TEST_F(CloudFolderTest, LaunchRestoresTheRowForAUsableFolderOnly) {
  const struct {
    const char* name;
    bool on;
    QString path;
    bool restored;
  } cases[] = {{"on, usable", true, folder, true},
               {"off", false, folder, false},
               {"on, missing", true, root.filePath(QStringLiteral("nowhere")), false},
               {"on, not set", true, QString(), false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Each case starts without the row and with the flag down, so a result left by the case before
    // can't pass for a restored one.
    c->peers.discoveredServices.clear();
    c->ui.iCloudGo = false;
    settings.set(settingkeys::iCloud, t.on);
    settings.set(settingkeys::iCloudFolder, t.path);
    cloudFolder->restoreOnLaunch();
    EXPECT_EQ(cloudRow() >= 0, t.restored);
    EXPECT_EQ(c->ui.iCloudGo, t.restored);
  }
  // Launch is silent in all four cases, including the missing folder and the one that was not set.
  EXPECT_EQ(alerts.count(), 0);
}

// With the temporary folder on another file system the copy is staged in
// a hidden folder beside the files, which goes once the file is in place.
TEST_F(CloudFolderTest, CopiesAcrossFileSystemsAreStagedBesideTheFiles) {
  QTemporaryDir otherFs(QStringLiteral("/dev/shm/flicklet-cloud-test-XXXXXX"));
  struct stat a {};
  struct stat b {};
  // A rename can't cross file systems, so the test means something only if the two device numbers
  // differ. The order of the conditions matters: a and b are compared only after both stat calls
  // have filled them. Machines without a usable /dev/shm skip the test.
  if (!otherFs.isValid() || ::stat("/dev/shm", &b) != 0 ||
      ::stat(QFile::encodeName(folder).constData(), &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system for the temporary folder";
  }
  // Replaces the base set in SetUp, and must come before the copy is started so that the temporary
  // folder and the synced one are on different devices.
  setTemporaryDirectoryBaseForTesting(otherFs.path());
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return cloudFolder->iCloudFilesDict().has_value(); }));
  const QString path = work(QStringLiteral("across.txt"), QByteArray(70000, 'a'));
  ASSERT_TRUE(c->sendFilesFromServiceMenu({path}, cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return desktop.count("flashSuccessIndicator") == 1; }));
  EXPECT_EQ(readAll(folder + QStringLiteral("/across.txt")), readAll(path));
  // Hidden entries are included so that a leftover staging folder would show up here.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"across.txt"});
}

TEST_F(CloudFolderTest, DroppedFilesArriveWholeAndCachedAndListed) {
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return cloudFolder->iCloudFilesDict().has_value(); }));
  // The third file is larger than one copy piece.
  const QByteArray big = QByteArray(3 * 1024 * 1024 + 17, 'z');
  const QStringList paths{work(QStringLiteral("one.txt"), "first"),
                          work(QStringLiteral("two words.pdf"), QByteArray(4000, '\x01')),
                          work(QStringLiteral("three.bin"), big)};
  ASSERT_TRUE(c->tableViewAcceptDrop(paths, cloudRow()));
  // One flash stands for the whole drop of three files, not one for each. The list and the cache
  // are brought up to date separately, so each has its own wait below.
  ASSERT_TRUE(waitUntil([&] { return desktop.count("flashSuccessIndicator") == 1; }));
  EXPECT_TRUE(transferEnded());
  EXPECT_EQ(desktop.count("flashCancelIndicator"), 0);
  ASSERT_TRUE(waitUntil([&] { return listedNames().size() == 3; }));
  for (const QString& path : paths) {
    const QString name = QFileInfo(path).fileName();
    EXPECT_EQ(readAll(folder + QLatin1Char('/') + name), readAll(path)) << qPrintable(name);
    ASSERT_TRUE(waitUntil([&] { return readAll(cached(name)) == readAll(path); }))
        << qPrintable(name);
  }
  EXPECT_EQ(listedNames(), (QStringList{"one.txt", "three.bin", "two words.pdf"}));
  EXPECT_EQ(cloudFolder->picker().iCloudFilesTextField().text(),
            QStringLiteral("3 total files in the cloud"));
  // Row 1 is three.bin, since the names are sorted. Its 3145745 bytes divided twice by 1024 give
  // 3.00002, shown as "3.00 MB".
  EXPECT_EQ(cloudFolder->picker().model().index(1, CloudFilesModel::Size).data().toString(),
            QStringLiteral("3.00 MB"));
  // Nothing of the copies is left beside the files, nor in the private
  // temporary folder they were staged in.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            3);
  // An empty path would make QDir look in the current directory, and the search below would then
  // find nothing for the wrong reason.
  ASSERT_FALSE(temporaryDirectory().isEmpty());
  EXPECT_EQ(QDir(temporaryDirectory())
                .entryList({QStringLiteral(".flicklet-cloud-*")}, QDir::AllEntries | QDir::Hidden),
            QStringList{});
  EXPECT_EQ(alerts.titles(), QStringList{CloudFolder::kNoticeTitle});
}

TEST_F(CloudFolderTest, FailedCopiesAlertAndLeaveTheFolderAsItWas) {
  writeFile(folder + QStringLiteral("/report.txt"), "theirs");
  // A link in the folder is no file of it, and is never written through.
  const QString outside = work(QStringLiteral("outside.txt"), "outside");
  // The link has a name in the folder but is not listed, so the wait below expects report.txt
  // alone. Sending a file called link.txt must still be refused as already existing, and the
  // link's target must keep its content.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(folder + QStringLiteral("/link.txt")).constData()),
            0);
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return listedNames() == QStringList{"report.txt"}; }));

  for (const QString& name : {QStringLiteral("report.txt"), QStringLiteral("link.txt")}) {
    SCOPED_TRACE(qPrintable(name));
    alerts.clear();
    ASSERT_TRUE(c->sendFilesFromServiceMenu({work(name, "mine")}, cloudRow()));
    ASSERT_TRUE(waitUntil([&] { return alerts.count() == 1; }));
    EXPECT_EQ(alerts.last().title, QStringLiteral("iCloud Error"));
    EXPECT_EQ(alerts.last().informativeText,
              QStringLiteral("The file already exists in the cloud."));
    // The alert can come before the transfer is over, so the end is awaited before the next round
    // starts another one.
    ASSERT_TRUE(waitUntil([&] { return transferEnded(); }));
    EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
  }
  // Any other failure names the file and why.
  const QString pipe = root.filePath(QStringLiteral("work/pipe"));
  // An ordinary open of a pipe for reading blocks until a writer appears, and none does here. The
  // kind of file therefore has to be found out before its data is read, or the transfer would not
  // end.
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  alerts.clear();
  ASSERT_TRUE(c->sendFilesFromServiceMenu({pipe}, cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return alerts.count() == 1; }));
  EXPECT_EQ(alerts.last().informativeText,
            QStringLiteral("\"pipe\" could not be copied to the iCloud folder: it is not a plain "
                           "file."));
  ASSERT_TRUE(waitUntil([&] { return transferEnded(); }));
  EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pipe")));

  EXPECT_EQ(readAll(folder + QStringLiteral("/report.txt")), QByteArray("theirs"));
  EXPECT_EQ(readAll(outside), QByteArray("outside"));
  EXPECT_EQ(listedNames(), QStringList{"report.txt"});
}

TEST_F(CloudFolderTest, ChangesByAnotherProgramReachTheRecordsAndTheCache) {
  writeFile(folder + QStringLiteral("/kept.txt"), "kept");
  writeFile(folder + QStringLiteral("/edited.txt"), "v1");
  writeFile(folder + QStringLiteral("/gone.txt"), "gone");
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return listedNames().size() == 3; }));
  ASSERT_EQ(listedNames(), (QStringList{"edited.txt", "gone.txt", "kept.txt"}));
  // The cached copy must exist before the original is removed; otherwise its absence at the end
  // would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return readAll(cached(QStringLiteral("gone.txt"))) == "gone"; }));

  // In place, as an editor saves; and a new file renamed in, as a sync
  // client places what it downloaded.
  writeFile(folder + QStringLiteral("/edited.txt"), QByteArray(2048, 'e'));
  writeFile(root.filePath(QStringLiteral("arrived.tmp")), "from the cloud");
  ASSERT_TRUE(QFile::rename(root.filePath(QStringLiteral("arrived.tmp")),
                            folder + QStringLiteral("/arrived.txt")));
  QFile::remove(folder + QStringLiteral("/gone.txt"));
  // The edited file keeps its name, so its size is what shows that the change was noticed: 2 bytes
  // become 2048, listed as "2.00 KB".
  ASSERT_TRUE(waitUntil([&] { return listedWithSize(QStringLiteral("edited.txt"), "2.00 KB"); }));
  ASSERT_TRUE(waitUntil([&] { return listedNames().size() == 3; }));
  EXPECT_EQ(listedNames(), (QStringList{"arrived.txt", "edited.txt", "kept.txt"}));
  ASSERT_TRUE(waitUntil([&] {
    return readAll(cached(QStringLiteral("edited.txt"))) == QByteArray(2048, 'e') &&
           readAll(cached(QStringLiteral("arrived.txt"))) == "from the cloud";
  }));
  EXPECT_FALSE(QFile::exists(cached(QStringLiteral("gone.txt"))));
  EXPECT_EQ(cloudFolder->picker().iCloudFilesTextField().text(),
            QStringLiteral("3 total files in the cloud"));
}

TEST_F(CloudFolderTest, AnUnusableFolderIsSaidAndNothingFinishes) {
  const QString file = work(QStringLiteral("plain.txt"), "not a folder");
  const struct {
    const char* name;
    QString path;
  } cases[] = {{"not set", QString()},
               {"missing", root.filePath(QStringLiteral("nowhere"))},
               {"a file", file}};
  // A path that exists but is a plain file counts as unusable too, so existence alone is not
  // enough. In each case the row is there and the send is accepted, but the transfer ends with the
  // cancel flash and an alert naming the file that was not copied.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    alerts.clear();
    desktop.clearCalls();
    turnOn(t.path);
    EXPECT_FALSE(c->ui.iCloudGo);
    ASSERT_GE(cloudRow(), 0);
    ASSERT_TRUE(c->sendFilesFromServiceMenu({work(QStringLiteral("a.txt"), "a")}, cloudRow()));
    ASSERT_TRUE(waitUntil([&] { return transferEnded(); }));
    EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
    EXPECT_EQ(desktop.count("flashCancelIndicator"), 1);
    const QStringList titles = alerts.titles();
    ASSERT_FALSE(titles.isEmpty());
    // Only the last title is compared, which leaves room for alerts raised earlier, while the
    // folder was being turned on.
    EXPECT_EQ(titles.last(), QStringLiteral("iCloud Error"));
    EXPECT_TRUE(alerts.last().informativeText.contains(QStringLiteral("\"a.txt\" was not copied")))
        << qPrintable(alerts.last().informativeText);
  }
  EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("nowhere/a.txt"))));

  // A folder dropped on the row is refused before any copy.
  alerts.clear();
  desktop.clearCalls();
  turnOn(folder);
  ASSERT_TRUE(c->tableViewAcceptDrop({root.filePath(QStringLiteral("work"))}, cloudRow()));
  ASSERT_TRUE(waitUntil([&] { return alerts.count() > 0; }));
  EXPECT_EQ(alerts.last().title, QStringLiteral("iCloud Sync Limitation"));
  EXPECT_EQ(desktop.count("flashSuccessIndicator"), 0);
}

TEST_F(CloudFolderTest, RemovalActsOnTheSelectedRowAfterYes) {
  writeFile(folder + QStringLiteral("/a.txt"), "a");
  writeFile(folder + QStringLiteral("/b.txt"), "b");
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return listedNames().size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return readAll(cached(QStringLiteral("b.txt"))) == "b"; }));
  MyTableView& table = cloudFolder->picker().table();
  // Drops the alerts from turning the folder on, so that a count of 0 below means no question was
  // asked.
  alerts.clear();

  // No selection: nothing is asked or removed.
  table.clearSelection();
  cloudFolder->removeFromiCloud();
  EXPECT_EQ(alerts.count(), 0);

  table.selectRow(1);
  // The answer has to be queued before the call, because the question is asked and answered inside
  // removeFromiCloud().
  alerts.queueButton(QStringLiteral("Cancel"));
  cloudFolder->removeFromiCloud();
  // Nothing can be awaited when nothing should happen, so the event loop runs for a while to give
  // a wrong removal time to show.
  spinFor(100);
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/b.txt")));

  // Row 1 is b.txt, after a.txt in the sorted list. It is selected again so that this part doesn't
  // depend on what the cancelled question did to the selection.
  table.selectRow(1);
  alerts.queueButton(QStringLiteral("Yes"));
  cloudFolder->removeFromiCloud();
  EXPECT_EQ(alerts.last().title, QStringLiteral("Really delete this file?"));
  ASSERT_TRUE(waitUntil([&] { return listedNames() == QStringList{"a.txt"}; }));
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/b.txt")));
  EXPECT_FALSE(QFile::exists(cached(QStringLiteral("b.txt"))));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/a.txt")));

  // A double-click opens the cached copy and leaves nothing selected.
  table.selectRow(0);
  cloudFolder->icloudTableView_DoubleClick(0);
  // Row -1 stands for a double-click outside the rows. The single entry in opened shows that it
  // was ignored.
  cloudFolder->icloudTableView_DoubleClick(-1);
  EXPECT_EQ(opened, QStringList{cached(QStringLiteral("a.txt"))});
  EXPECT_EQ(table.selectedRow(), -1);
}

TEST_F(CloudFolderTest, PickerColumnsCountAndContextMenu) {
  CloudPicker& picker = cloudFolder->picker();
  QStringList headers;
  for (int column = 0; column < picker.model().columnCount(); ++column) {
    headers << picker.model().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  EXPECT_EQ(headers, (QStringList{"Name", "Size", "Date Modified"}));
  EXPECT_EQ(picker.iCloudFilesTextField().text(), QStringLiteral("0 total files in the cloud"));

  writeFile(folder + QStringLiteral("/only.txt"), "1");
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return listedNames().size() == 1; }));
  picker.resize(560, 360);
  picker.show();
  MyTableView& table = picker.table();
  EXPECT_EQ(table.rowHeight(0), CloudPicker::kRowHeight);
  // Finds the menu by its object name among the table's children, so both the name and the parent
  // are part of what is tested. sendEvent returns after the event is handled, so the lookup can
  // follow at once, provided the menu is shown without blocking.
  auto menus = [&] { return table.findChildren<QMenu*>(QStringLiteral("iCloudContextMenu")); };
  // Below the last row: nothing selected, no menu.
  QContextMenuEvent below(QContextMenuEvent::Mouse, QPoint(10, 200),
                          table.mapToGlobal(QPoint(10, 200)));
  QCoreApplication::sendEvent(table.viewport(), &below);
  EXPECT_TRUE(menus().isEmpty());
  EXPECT_EQ(table.selectedRow(), -1);
  // On the row: it is selected and the menu offers the removal.
  QContextMenuEvent onRow(QContextMenuEvent::Mouse, QPoint(10, 5),
                          table.mapToGlobal(QPoint(10, 5)));
  QCoreApplication::sendEvent(table.viewport(), &onRow);
  EXPECT_EQ(table.selectedRow(), 0);
  ASSERT_EQ(menus().size(), 1);
  const QList<QAction*> items = menus().constFirst()->actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items.constFirst()->text(), QStringLiteral("Remove From iCloud"));
  // Triggering the menu item asks the same question as a direct removal, so the answer is queued
  // first.
  alerts.queueButton(QStringLiteral("Yes"));
  items.constFirst()->trigger();
  ASSERT_TRUE(waitUntil([&] { return listedNames().isEmpty(); }));
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/only.txt")));
  picker.hide();
}

TEST_F(CloudFolderTest, TheDropWellAddsOnlyTheFirstFile) {
  turnOn(folder);
  ASSERT_TRUE(waitUntil([&] { return cloudFolder->iCloudFilesDict().has_value(); }));
  // The events keep only a pointer to this object, so it must outlive both of them.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(work(QStringLiteral("first.txt"), "1")),
                QUrl::fromLocalFile(work(QStringLiteral("second.txt"), "2"))});
  DragAndDropView& well = cloudFolder->picker().dropWell();
  // The enter event comes first, as in a real drag: it marks the well active, and the drop then
  // has to clear that mark.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&well, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(well.isActive());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&well, &drop);
  EXPECT_FALSE(well.isActive());
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + QStringLiteral("/first.txt")); }));
  // Leaves time for a wrongly added second file to arrive before its absence is checked.
  spinFor(100);
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/second.txt")));
  ASSERT_TRUE(waitUntil([&] { return listedNames() == QStringList{"first.txt"}; }));
}

}  // namespace
}  // namespace flicklet::test
