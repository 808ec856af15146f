/*
 * Checks how a free name is found for a new file or folder: the wanted path is tried first, then
 * variants with "_1", "_2" and so on until one is not taken. The first two tests work on strings
 * alone, on the split into base and extension and on the shortening of long names. The fixture
 * tests put real files, folders and dangling links into a temporary directory and ask for names
 * beside them. Length is counted in UTF-8 bytes, with 255 as the limit for one name, so the long
 * cases add up bytes and not characters.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive/uniquenames.h"

namespace flicklet {
namespace {

// The split is made at the last dot, and counts when text follows that dot and at least one
// character of the last component stands before it. ".bashrc" and "name." therefore stay whole,
// and the dot in "/dir.d/README" belongs to a folder. In "..x" the last dot has one character
// before it, so the base ends in ".".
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

// The stem gives way, while counter and extension are kept. For 251 letters and ".txt", the suffix
// "_1.txt" takes 6 bytes and leaves 255 - 6 = 249 for the stem; "_12345.txt" takes 10 and leaves
// 245.
TEST(UniqueNamesTest, VariantsNearTheNameLimitShortenTheStemAtACharacterBoundary) {
  const QString a250(250, QLatin1Char('a'));
  const QString a251(251, QLatin1Char('a'));
  // With "a.jpg" and counter 12, the suffix "_12.jpg" takes 7 bytes and leaves 248. The 83
  // characters need 249, so 82 stay and the result has 253 bytes instead of a cut character at
  // 255.
  const QString wide(83, QChar(0x65E5));                        // 249 bytes: 3 per character
  const QString smiles(82, QChar(0x263A));                      // 246 bytes
  // After the 82 smiles the pair ends at byte 250, but "_7.png" leaves room for 249. The pair is
  // dropped as a whole, which gives 252 bytes.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // a surrogate pair, 4 bytes
  struct Case {
    const char* label;
    QString name;
    qint64 n;
    QString expected;
    // Folder names have no extension to keep, so the end of the whole name is cut: 251 letters
    // plus ".dir" keep ".d", then "_1" fills the 255 bytes.
    bool folder = false;
  };
  // In the case of the overlong extension, "_1" and the dot with 253 letters already make 256
  // bytes, so no stem would fit. The name is then treated as one stem, cut to 253 bytes, and the
  // counter goes at the end.
  const Case cases[] = {
      {"short name unchanged", "report.pdf", 2, "report_2.pdf"},
      {"255 bytes with an extension", a251 + ".txt", 1, a250.left(249) + "_1.txt"},
      {"255 bytes without one", a251 + "bbbb", 1, a251 + "bb_1"},
      {"more digits, shorter stem", a251 + ".txt", 12345, a250.left(245) + "_12345.txt"},
      {"hidden name at the limit", "." + a250 + "bbbb", 3, "." + a250 + "bb_3"},
      {"wide characters are never split", wide + "a.jpg", 12, wide.left(82) + "_12.jpg"},
      {"a surrogate pair is never split", smiles + emoji + ".png", 7, smiles + "_7.png"},
      {"an extension too long to leave a stem", "x." + QString(253, QLatin1Char('e')), 1,
       "x." + QString(251, QLatin1Char('e')) + "_1"},
      {"folder at the limit", a251 + ".dir", 1, a251 + ".d_1", true},
      {"folder of wide characters", wide + "abcdef", 4, wide + "abcd_4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString variant =
        c.folder ? uniqueFolderNameVariant(c.name, c.n) : uniqueNameVariant(c.name, c.n);
    EXPECT_EQ(variant, c.expected);
    // QString::size() counts UTF-16 units and would let 3-byte characters pass the limit, so the
    // encoded form is measured.
    EXPECT_LE(variant.toUtf8().size(), 255);
    EXPECT_EQ(QString::fromUtf8(variant.toUtf8()), variant);  // whole characters only
  }
}

class UniqueNamesFixture : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works in an invalid
  // directory.
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  // A failed ASSERT_TRUE leaves this helper only; the calling test goes on with the failure
  // recorded.
  void makeFile(const QString& name) const {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  void makeFolder(const QString& name) const { ASSERT_TRUE(QDir(m_dir.path()).mkdir(name)); }
  // Not even the parent folders of the target exist. A check that follows the link finds nothing,
  // although the link itself occupies the name.
  void makeDanglingLink(const QString& name) const {
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere/at/all")), path(name)));
  }

  QTemporaryDir m_dir;
};

// The lowest free number wins, not the one after the highest: with gap.pdf and gap_2.pdf present
// the answer is gap_1.pdf.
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
    // Each case has its own directory, so the files of an earlier case cannot take a name in a
    // later one.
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
  // Mode 0 stops an ordinary user from opening the file but not from finding its name. A check
  // that tried to open it could take doc_2.txt for free.
  ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("doc_2.txt"))).constData(), 0), 0);
  EXPECT_TRUE(isPathTaken(path(QStringLiteral("doc_1.txt"))));
  EXPECT_FALSE(isPathTaken(path(QStringLiteral("doc_3.txt"))));
  EXPECT_FALSE(isPathTaken(QString()));
  EXPECT_EQ(getUniqueName(path(QStringLiteral("doc.txt")), QString()),
            path(QStringLiteral("doc_3.txt")));
  // The dangling link is still a link pointing nowhere: nothing went through it.
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
}

TEST_F(UniqueNamesFixture, ANameTooLongToLookUpIsNeverFree) {
  // 251 + 4 = 255 bytes, the longest name allowed. A counter added without shortening would give
  // 257, a name that cannot be looked up and so counts as taken, and counting on would not help.
  const QString full = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
  makeFile(full);
  const QString second = getUniqueName(path(full), QString());
  EXPECT_EQ(second, path(QString(249, QLatin1Char('n')) + QStringLiteral("_1.txt")));
  // Making the file also takes the name, so the next call has to go on to "_2" with the same stem
  // of 249.
  makeFile(QFileInfo(second).fileName());  // the variant can be made
  EXPECT_EQ(getUniqueName(path(full), QString()),
            path(QString(249, QLatin1Char('n')) + QStringLiteral("_2.txt")));
  const QString folder(255, QLatin1Char('d'));
  makeFolder(folder);
  EXPECT_EQ(getUniqueFolderName(path(folder)), path(QString(253, QLatin1Char('d')) + "_1"));
  // What the system cannot look up counts as taken.
  EXPECT_TRUE(isPathTaken(path(QString(256, QLatin1Char('x')))));
  // The parent here is a regular file, so the lookup fails for another reason than a missing
  // entry, and that counts as taken too.
  EXPECT_TRUE(isPathTaken(path(full + QStringLiteral("/below"))));
}

TEST_F(UniqueNamesFixture, GetUniqueFolderNameAppendsACounter) {
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Photos"))), path(QStringLiteral("Photos")));
  makeFolder(QStringLiteral("Photos"));
  makeFolder(QStringLiteral("Photos_1"));
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Photos"))), path(QStringLiteral("Photos_2")));
  // The trailing slash has to go before the counter is added; "Photos/_1" would be a name inside
  // the folder.
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Photos/"))), path(QStringLiteral("Photos_2")));

  // A folder name is counted whole: "Album.2024" becomes "Album.2024_1".
  makeFile(QStringLiteral("Album.2024"));
  // getUniqueName would put the counter before the dot and give "Album_1.2024". What blocks the
  // folder name here is a file.
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Album.2024"))),
            path(QStringLiteral("Album.2024_1")));
  makeDanglingLink(QStringLiteral("Links"));
  EXPECT_EQ(getUniqueFolderName(path(QStringLiteral("Links"))), path(QStringLiteral("Links_1")));
}

}  // namespace
}  // namespace flicklet
