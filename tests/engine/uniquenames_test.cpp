#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/uniquenames.h"

namespace flicklet {
namespace {

TEST(UniqueNamesTest, SplitsTheExtensionOfTheLastComponentOnly) {
  struct Case {
    QString path;
    QString base;
    QString extension;
    bool hasExtension;
  };
  const Case cases[] = {
      {QStringLiteral("report.pdf"), QStringLiteral("report"), QStringLiteral("pdf"), true},
      {QStringLiteral("/d/a.tar.gz"), QStringLiteral("/d/a.tar"), QStringLiteral("gz"), true},
      {QStringLiteral("/d/.bashrc"), QStringLiteral("/d/.bashrc"), QString(), false},
      {QStringLiteral("/d/name."), QStringLiteral("/d/name."), QString(), false},
      {QStringLiteral("/d/README"), QStringLiteral("/d/README"), QString(), false},
      {QStringLiteral("/dir.d/README"), QStringLiteral("/dir.d/README"), QString(), false},
      {QStringLiteral("/d/..x"), QStringLiteral("/d/."), QStringLiteral("x"), true},
      {QStringLiteral("/d/.config.json"), QStringLiteral("/d/.config"), QStringLiteral("json"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const PathExtensionSplit split = splitPathExtension(c.path);
    EXPECT_EQ(split.base, c.base);
    EXPECT_EQ(split.extension, c.extension);
    EXPECT_EQ(split.hasExtension, c.hasExtension);
  }
}

class UniqueNamesFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  void makeFile(const QString& name) const {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  void makeFolder(const QString& name) const { ASSERT_TRUE(QDir(m_dir.path()).mkdir(name)); }
  void makeDanglingLink(const QString& name) const {
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere/at/all")), path(name)));
  }

  QTemporaryDir m_dir;
};

TEST_F(UniqueNamesFixture, GetUniqueNameCountsFromOneBeforeTheExtension) {
  struct Case {
    const char* label;
    QStringList existing;
    QString asked;
    QString expected;
  };
  const Case cases[] = {
      {"free path unchanged", {}, QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
      {"report.pdf x3",
       {QStringLiteral("report.pdf"), QStringLiteral("report_1.pdf")},
       QStringLiteral("report.pdf"),
       QStringLiteral("report_2.pdf")},
      {"gap is reused",
       {QStringLiteral("gap.pdf"), QStringLiteral("gap_2.pdf")},
       QStringLiteral("gap.pdf"),
       QStringLiteral("gap_1.pdf")},
      {"no extension",
       {QStringLiteral("README")},
       QStringLiteral("README"),
       QStringLiteral("README_1")},
      {"double extension",
       {QStringLiteral("a.tar.gz")},
       QStringLiteral("a.tar.gz"),
       QStringLiteral("a.tar_1.gz")},
      {"hidden file",
       {QStringLiteral(".bashrc")},
       QStringLiteral(".bashrc"),
       QStringLiteral(".bashrc_1")},
      {"trailing dot",
       {QStringLiteral("name.")},
       QStringLiteral("name."),
       QStringLiteral("name._1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const QString& name : c.existing) {
      QFile file(scratch.filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The extension argument is not consulted.
    EXPECT_EQ(getUniqueName(scratch.filePath(c.asked), QStringLiteral("ignored")),
              scratch.filePath(c.expected));
  }
}

TEST_F(UniqueNamesFixture, ExistingEntriesOfAnyKindAreTaken) {
  makeFolder(QStringLiteral("doc.txt"));  // a folder under a file's name
  makeDanglingLink(QStringLiteral("doc_1.txt"));
  makeFile(QStringLiteral("doc_2.txt"));
  ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("doc_2.txt"))).constData(), 0), 0);
  EXPECT_TRUE(isPathTaken(path(QStringLiteral("doc_1.txt"))));
  EXPECT_FALSE(isPathTaken(path(QStringLiteral("doc_3.txt"))));
  EXPECT_FALSE(isPathTaken(QString()));
  EXPECT_EQ(getUniqueName(path(QStringLiteral("doc.txt")), QString()),
            path(QStringLiteral("doc_3.txt")));
  // The dangling link is still a link pointing nowhere: nothing went through it.
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
}

TEST_F(UniqueNamesFixture, GetUniqueFolderNameAppendsACounter) {
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Photos"))), path(QStringLiteral("Photos")));
  makeFolder(QStringLiteral("Photos"));
  makeFolder(QStringLiteral("Photos_1"));
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Photos"))), path(QStringLiteral("Photos_2")));
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Photos/"))), path(QStringLiteral("Photos_2")));

  // A folder name is counted whole: "Album.2024" becomes "Album.2024_1".
  makeFile(QStringLiteral("Album.2024"));
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Album.2024"))),
            path(QStringLiteral("Album.2024_1")));
  makeDanglingLink(QStringLiteral("Links"));
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Links"))), path(QStringLiteral("Links_1")));
}

}  // namespace
}  // namespace flicklet
