/*
 * Exercises AutostartEntry on files in temporary folders: an entry is built from a program path
 * and a desktop file path, setEnabled writes or removes that file, and isEnabled reports the
 * state. One test has gio launch the written entry and compares what the program recorded with its
 * own path; others check the quoting, the bytes and the folder contents directly. Failed writes
 * and removals are provoked through the file system itself. The last test changes an environment
 * variable of the whole process and puts it back.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "eventloop.h"
#include "platform/autostartentry.h"

namespace flicklet {
namespace {

// A file that cannot be opened reads as empty, so a missing and an empty file look the same; this
// lets a caller poll a file that is not there yet.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The session reads the file with its own Desktop Entry parser: GLib's, as
// gio launch does. Each program records the name it was started under.
TEST(AutostartEntry, TheSessionStartsTheProgramWhateverItsPath) {
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (gio.isEmpty()) {
    GTEST_SKIP() << "gio is not installed";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList folders{
      QStringLiteral("plain"),
      QStringLiteral("with space"),
      QStringLiteral("double\"quote"),
      QStringLiteral("single'quote"),
      QStringLiteral("dollar$HOME"),
      QStringLiteral("back`tick`"),
      QStringLiteral("back\\slash\\\\two"),
      QStringLiteral("shell;&|*?#()<>~=chars"),
      QStringLiteral("tab\tin it"),
  };
  for (const QString& folder : folders) {
    SCOPED_TRACE(folder.toStdString());
    const QString programFolder = dir.filePath(folder);
    ASSERT_TRUE(QDir().mkpath(programFolder));
    // The space in the file name means that even the "plain" folder needs a quoted Exec argument.
    const QString program = programFolder + QStringLiteral("/flick let");
    const QString record = dir.filePath(QStringLiteral("started.txt"));
    // The rounds share one record path, so a leftover from the previous folder would satisfy the
    // wait below before this program has run.
    QFile::remove(record);
    // printf '%s' adds no newline, so the record can be compared byte for byte with the path.
    // arg() replaces %1 and leaves %s for the shell.
    ASSERT_TRUE(writeFile(
        program, QStringLiteral("#!/bin/sh\nprintf '%s' \"$0\" > '%1'\n").arg(record).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    // The desktop file is the same in each round: from the second on, setEnabled(true) has to
    // replace an entry that names another program.
    AutostartEntry entry(program, dir.filePath(QStringLiteral("autostart/flicklet.desktop")));
    ASSERT_TRUE(entry.setEnabled(true));
    QProcess launch;
    launch.start(gio, {QStringLiteral("launch"), entry.filePath()});
    ASSERT_TRUE(launch.waitForFinished(10000));
    ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    // gio's exit code does not show that the program has finished, so its record is awaited
    // separately.
    ASSERT_TRUE(test::waitUntil([&record] { return QFileInfo::exists(record); }, 5000));
    // The shell creates the record when it sets up the redirection, before printf writes, so the
    // file can exist while still empty. Hence the contents are polled too.
    ASSERT_TRUE(test::waitUntil([&] { return readAll(record) == program.toUtf8(); }, 2000))
        << readAll(record).toStdString();
  }
}

// What GLib cannot show: it checks the program before it undoes "%%", so a
// path with "%" is read by the letter of the format here.
TEST(AutostartEntry, ExecQuotingFollowsTheFormat) {
  // Two layers of escaping meet here. Quoting the argument turns one backslash into two, and the
  // desktop file's string escaping doubles those to four; a double quote becomes \" and then \\".
  // A line break needs the string layer alone, so it ends up as a single backslash and n.
  const struct {
    const char* argument;
    const char* exec;
  } cases[] = {
      {"/usr/bin/flicklet", R"("/usr/bin/flicklet")"},
      {"/opt/100%/flicklet", R"("/opt/100%%/flicklet")"},
      {"/opt/%f/flicklet", R"("/opt/%%f/flicklet")"},
      {"/a\\b", R"("/a\\\\b")"},  // a backslash in a quoted argument is four
      {"/a\"$`", R"("/a\\"\\$\\`")"},
      {"/line\nbreak", R"("/line\nbreak")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutostartEntry::quoteExecArgument(QString::fromUtf8(c.argument)),
              QString::fromUtf8(c.exec))
        << c.argument;
  }
}

TEST(AutostartEntry, OnAndOffAreIdempotentAndLeaveOtherEntriesAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("autostart"));
  const QString path = folder + QStringLiteral("/flicklet.desktop");
  AutostartEntry entry(QStringLiteral("/usr/bin/flicklet"), path);
  EXPECT_FALSE(entry.isEnabled());
  ASSERT_TRUE(entry.setEnabled(false));  // nothing there: still fine
  ASSERT_TRUE(entry.setEnabled(true));   // makes the folder
  EXPECT_TRUE(entry.isEnabled());

  // One neighbour shares the entry's full name as a prefix, so a removal or cleanup by pattern
  // would show up as a changed or missing file.
  const QByteArray other = "[Desktop Entry]\nType=Application\nExec=other\n";
  ASSERT_TRUE(writeFile(folder + QStringLiteral("/other.desktop"), other));
  ASSERT_TRUE(writeFile(folder + QStringLiteral("/flicklet.desktop.bak"), other));
  ASSERT_TRUE(entry.setEnabled(true));
  ASSERT_TRUE(entry.setEnabled(true));
  const QStringList expected{QStringLiteral("flicklet.desktop"),
                             QStringLiteral("flicklet.desktop.bak"),
                             QStringLiteral("other.desktop")};
  // Hidden entries are listed as well, since a temporary file may start with a dot.
  EXPECT_EQ(
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
      expected);  // one entry, no temporary file left behind
  const QByteArray written = readAll(path);
  // After three calls that switched it on, a single header shows that the file is replaced and not
  // appended to.
  EXPECT_EQ(written.count("[Desktop Entry]"), 1);
  // The newlines on both sides make this match a whole line, not part of a longer value.
  EXPECT_TRUE(written.contains("\nExec=\"/usr/bin/flicklet\"\n")) << written.toStdString();
  EXPECT_TRUE(written.contains("\nType=Application\n"));

  ASSERT_TRUE(entry.setEnabled(false));
  ASSERT_TRUE(entry.setEnabled(false));
  EXPECT_FALSE(entry.isEnabled());
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(readAll(folder + QStringLiteral("/other.desktop")), other);
  EXPECT_EQ(readAll(folder + QStringLiteral("/flicklet.desktop.bak")), other);
}

// Worlds in which the file cannot be written or removed; the first two hold
// also for root, the read-only folder only for other users.
TEST(AutostartEntry, FailuresAreReportedNotClaimedAsSuccess) {
  {
    // A regular file stands where the folder should be, so the folder cannot be made and the entry
    // has no place to go.
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("autostart")), "a file"));
    AutostartEntry entry(QStringLiteral("/usr/bin/flicklet"),
                         dir.filePath(QStringLiteral("autostart/flicklet.desktop")));
    EXPECT_FALSE(entry.setEnabled(true));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("autostart"))), "a file");
  }
  {
    // A folder that is not empty occupies the entry's own path: it can neither be replaced by a
    // file nor removed as one.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("autostart/flicklet.desktop"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    AutostartEntry entry(QStringLiteral("/usr/bin/flicklet"), path);
    // The result is kept because it is read twice: as a truth value and for its error text, which
    // must not be empty.
    const auto on = entry.setEnabled(true);
    ASSERT_FALSE(on);
    EXPECT_FALSE(on.error().isEmpty());
    EXPECT_FALSE(entry.setEnabled(false));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
  }
  // Root is not held back by permission bits, so this case would not fail for it.
  if (::geteuid() != 0) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("autostart"));
    ASSERT_TRUE(QDir().mkpath(folder));
    AutostartEntry entry(QStringLiteral("/usr/bin/flicklet"),
                         folder + QStringLiteral("/flicklet.desktop"));
    ASSERT_TRUE(entry.setEnabled(true));
    // Without the write bit, files in the folder can still be looked up but not created, renamed
    // or removed. The entry therefore has to be written before this step.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Declared after dir, so it runs before dir's destructor, which needs the write permission
    // back to delete the contents.
    const auto restore = qScopeGuard([&folder] {
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    EXPECT_FALSE(entry.setEnabled(false));
    // A failed removal leaves the file in place, and the state must still say so.
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_FALSE(entry.setEnabled(true));
  }
}

TEST(AutostartEntry, TheDefaultFileIsUnderXdgConfigHome) {
  QTemporaryDir dir;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  // qgetenv gives an empty array both for an unset and for an empty variable; this flag keeps the
  // two apart when restoring.
  const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  const auto restore = qScopeGuard([&] {
    if (wasSet) {
      qputenv("XDG_CONFIG_HOME", saved);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  });
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
  EXPECT_EQ(AutostartEntry::defaultFilePath(),
            dir.path() + QStringLiteral("/autostart/flicklet.desktop"));
  // The second expectation holds only if the path is worked out from the environment on each call
  // and not remembered from the first.
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(AutostartEntry::defaultFilePath(),
            QDir::homePath() + QStringLiteral("/.config/autostart/flicklet.desktop"));
}

}  // namespace
}  // namespace flicklet
