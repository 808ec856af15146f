/*
 * Checks temporaryDirectory() against real folders, links and files. The normal answer is
 * base/flicklet-<uid>/ with mode 0700, the same on repeated calls; when something unsuitable holds
 * that path, the answer is a sibling whose name goes on with a dash. The base is a setting shared
 * by the whole process, so SetUp points it at a new QTemporaryDir and TearDown changes it before
 * that folder is deleted.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/temporarydirectory.h"

namespace flicklet {
namespace {

// Looks at a link itself, not at its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits. A result of 0 means either a failed lstat or a mode
// of 0000.
mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isSymlink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

class TemporaryDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_base.isValid());
    m_expected = QStringLiteral("%1/flicklet-%2").arg(m_base.path()).arg(::geteuid());
    setTemporaryDirectoryBaseForTesting(m_base.path());
  }
  void TearDown() override { setTemporaryDirectoryBaseForTesting(QString()); }

  QTemporaryDir m_base;
  QString m_expected;  // base/flicklet-<uid>, no trailing slash
};

TEST_F(TemporaryDirectoryTest, PrivateFolderWithTheSamePathEveryCall) {
  // The mask adds up to 0777, so a plain mkdir with 0700 would leave mode 0000; the 0700 expected
  // below has to survive that. The mask holds for the whole process, hence the restore right after
  // the call.
  const mode_t oldMask = ::umask(0077 | 0700);  // a umask that would take our own bits away
  const QString first = temporaryDirectory();
  ::umask(oldMask);

  EXPECT_EQ(first, m_expected + QLatin1Char('/'));
  EXPECT_EQ(modeOf(m_expected), 0700u);
  EXPECT_EQ(temporaryDirectory(), first);
  EXPECT_EQ(temporaryDirectory(), first);
}

TEST_F(TemporaryDirectoryTest, UnsafeFolderAtTheExpectedPathIsNeverUsed) {
  struct Case {
    const char* name;
    std::function<void(const QString& path, const QString& base)> plant;
    bool needsRoot;
  };
  const Case cases[] = {
      {"symlink to a private folder",
       [](const QString& path, const QString& base) {
         const QString target = base + QStringLiteral("/elsewhere");
         ASSERT_EQ(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
         ASSERT_EQ(
             ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
             0);
       },
       false},
      {"folder open to everyone",
       [](const QString& path, const QString&) {
         ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
         // The mode given to mkdir is cut by the umask (0777 under 022 becomes 0755), so the wide
         // mode is set with chmod, which ignores it.
         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
       },
       false},
      {"folder readable by the group",
       [](const QString& path, const QString&) {
         ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0750), 0);
       },
       false},
      {"a plain file",
       [](const QString& path, const QString&) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
       },
       false},
      {"folder of another user",
       [](const QString& path, const QString&) {
         ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
         // The mode stays 0700, so the owner is the only thing that differs from a good folder.
         ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 54321, 54321), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      continue;  // only root can give a folder away
    }
    // A new base for each case keeps what one case planted out of the next. It hides nothing of
    // m_base's path, so the expected path is built again from it.
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString expected = QStringLiteral("%1/flicklet-%2").arg(base.path()).arg(::geteuid());
    c.plant(expected, base.path());
    const mode_t plantedMode = modeOf(expected);
    setTemporaryDirectoryBaseForTesting(base.path());

    const QString chosen = temporaryDirectory();
    ASSERT_FALSE(chosen.isEmpty());
    EXPECT_NE(chosen, expected + QLatin1Char('/'));
    // With uid 1000 the name must start with flicklet-1000- and end in a slash; what comes between
    // is left open.
    EXPECT_TRUE(chosen.startsWith(expected + QLatin1Char('-'))) << chosen.toStdString();
    EXPECT_TRUE(chosen.endsWith(QLatin1Char('/')));
    EXPECT_EQ(modeOf(chosen), 0700u);
    // The slash has to go first: lstat on a link's path with a trailing slash looks at the target
    // folder, so a link would go unnoticed.
    EXPECT_FALSE(isSymlink(chosen.chopped(1)));
    EXPECT_EQ(modeOf(expected), plantedMode);  // left as it was
    // The replacement is kept too: a second call must not make yet another folder.
    EXPECT_EQ(temporaryDirectory(), chosen);
  }
}

TEST_F(TemporaryDirectoryTest, RemovedFolderIsMadeAgainReplacedOneIsGivenUp) {
  const QString first = temporaryDirectory();
  ASSERT_EQ(first, m_expected + QLatin1Char('/'));

  ASSERT_TRUE(QDir(m_expected).removeRecursively());
  EXPECT_EQ(temporaryDirectory(), first);
  EXPECT_EQ(modeOf(m_expected), 0700u);

  // Someone puts a symlink where our folder was.
  ASSERT_TRUE(QDir(m_expected).removeRecursively());
  const QString target = m_base.path() + QStringLiteral("/trap");
  // The target is our own folder with mode 0700, so only the link itself tells it from a good one.
  ASSERT_EQ(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
  ASSERT_EQ(
      ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(m_expected).constData()),
      0);
  const QString replacement = temporaryDirectory();
  EXPECT_NE(replacement, first);
  EXPECT_TRUE(replacement.startsWith(m_expected + QLatin1Char('-')));
  EXPECT_EQ(modeOf(replacement), 0700u);
}

}  // namespace
}  // namespace flicklet
