/*
 * Runs Settings against a real JSON file in a temporary folder and SettingsDocument against
 * documents held in memory. A value set on Settings is visible to the getters and signalled at
 * once, while the file follows later: from the event loop, on flush(), on quitting or on
 * destruction. Tests that look at the file therefore flush, wait or destroy the object first, and
 * tests of a restart open a second Settings on the same path. Tables of cases drive the type
 * conversions and the parser.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <utility>

#include "eventloop.h"
#include "platform/settings.h"
#include "platform/settingsdocument.h"

namespace flicklet {
namespace {

// gtest builds a new fixture for each test, so each one has its own folder and starts without a
// settings file.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Neither folder below the temporary one exists yet, so a first save has to create both.
    m_path = m_dir.path() + QStringLiteral("/config/Flicklet/settings.json");
  }

  // Each call makes a new object on the same path, which stands for a restart of the program: it
  // knows only what has reached the file.
  std::unique_ptr<Settings> open() const { return std::make_unique<Settings>(m_path); }

  // A missing or unreadable file gives the same empty result as an empty one, so tests that care
  // about the difference ask QFile::exists.
  QByteArray fileBytes() const {
    QFile f(m_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The file is closed when f goes out of scope, so the bytes are there for an open() right after
  // the call. A failed ASSERT leaves only this helper, not the test that called it.
  void writeFile(const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile f(m_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  // Hidden entries are listed too, so a temporary file left by a save would show up in the counts.
  QStringList folderEntries() const {
    return QDir(QFileInfo(m_path).absolutePath())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir m_dir;
  QString m_path;
};

// What each typed getter reads for one stored value.
struct GetterCase {
  const char* name;
  QVariant stored;
  bool asBool;
  qint64 asInteger;
  double asFloat;
  QString asString;
};

TEST_F(SettingsTest, TypedGettersConvertStoredValuesOnRead) {
  const QVariantList list{1, 2};
  const QVariantMap map{{QStringLiteral("a"), 1}};
  // Fractions are cut towards zero, so -3.9 reads as -3, and numbers too large for qint64 stop at
  // its maximum. Text gives the number it starts with: "12abc" is 12 and "2.5x" is 2 as an integer
  // but 2.5 as a float. As a bool, "YES", "T" and "12abc" are true, while "NO", "0" and "abc" are
  // false. Lists and dictionaries read as false, zero and empty text.
  const GetterCase cases[] = {
      {"true", true, true, 1, 1.0, "1"},
      {"false", false, false, 0, 0.0, "0"},
      {"zero", 0, false, 0, 0.0, "0"},
      {"five", 5, true, 5, 5.0, "5"},
      {"minus one", -1, true, -1, -1.0, "-1"},
      {"float zero", 0.0, false, 0, 0.0, "0"},
      {"half", 0.5, true, 0, 0.5, "0.5"},
      {"float 3.9", 3.9, true, 3, 3.9, "3.9"},
      {"float -3.9", -3.9, true, -3, -3.9, "-3.9"},
      {"huge float", 1e30, true, std::numeric_limits<qint64>::max(), 1e30, "1e+30"},
      {"YES", QStringLiteral("YES"), true, 0, 0.0, "YES"},
      {"yes", QStringLiteral("yes"), true, 0, 0.0, "yes"},
      {"NO", QStringLiteral("NO"), false, 0, 0.0, "NO"},
      {"true text", QStringLiteral("true"), true, 0, 0.0, "true"},
      {"T", QStringLiteral("T"), true, 0, 0.0, "T"},
      {"text 1", QStringLiteral("1"), true, 1, 1.0, "1"},
      {"text 0", QStringLiteral("0"), false, 0, 0.0, "0"},
      {"text 007", QStringLiteral("007"), true, 7, 7.0, "007"},
      {"blank Y", QStringLiteral("  Y"), true, 0, 0.0, "  Y"},
      {"text -5", QStringLiteral("-5"), true, -5, -5.0, "-5"},
      {"text 12abc", QStringLiteral("12abc"), true, 12, 12.0, "12abc"},
      {"text 2.5x", QStringLiteral("2.5x"), true, 2, 2.5, "2.5x"},
      {"text abc", QStringLiteral("abc"), false, 0, 0.0, "abc"},
      {"empty text", QString(), false, 0, 0.0, ""},
      {"text overflow", QStringLiteral("99999999999999999999"), true,
       std::numeric_limits<qint64>::max(), 1e20, "99999999999999999999"},
      {"list", list, false, 0, 0.0, ""},
      {"dictionary", map, false, 0, 0.0, ""},
  };
  auto s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString key = QString::fromLatin1(c.name);
    s->setObject(key, c.stored);
    EXPECT_EQ(s->boolForKey(key), c.asBool);
    // The fallback 42 is for absent keys only. A stored value that holds no number, such as "abc"
    // or a list, has to read as 0 and not as 42.
    EXPECT_EQ(s->integerForKey(key, 42), c.asInteger);
    EXPECT_DOUBLE_EQ(s->floatForKey(key, 42.0), c.asFloat);
    EXPECT_EQ(s->stringForKey(key), c.asString);
  }
}

TEST_F(SettingsTest, AbsentKeysFollowTheAbsentKeyRules) {
  auto s = open();
  // None of the keys read below is among these defaults, so registering them must not alter what
  // an absent key gives.
  s->registerDefaults(Settings::startupDefaults());

  // Neither stored nor registered.
  EXPECT_FALSE(s->boolForKey(QStringLiteral("WOL")));
  EXPECT_EQ(s->integerForKey(QStringLiteral("customPort")), 0);
  EXPECT_EQ(s->stringForKey(QStringLiteral("customPublishName")), QString());
  EXPECT_TRUE(s->arrayForKey(QStringLiteral("additionalDestinations")).isEmpty());
  EXPECT_FALSE(s->objectForKey(QStringLiteral("WOL")).isValid());
  // On while absent, off once stored as NO.
  for (const char* key : {"showDropShelf", "continuousClipboardSync"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(s->boolForKey(QString::fromLatin1(key)));
    // A stored false has to be told apart from an absent key, which reads as true for these two;
    // removing the key brings true back.
    s->setBool(QString::fromLatin1(key), false);
    EXPECT_FALSE(s->boolForKey(QString::fromLatin1(key)));
    s->removeObjectForKey(QString::fromLatin1(key));
    EXPECT_TRUE(s->boolForKey(QString::fromLatin1(key)));
  }
  // The classic list reads pinDestinationsWindow as 1 while absent, the overlay as 0.
  const QString pin = QStringLiteral("pinDestinationsWindow");
  EXPECT_EQ(s->integerForKey(pin, 1), 1);
  EXPECT_EQ(s->integerForKey(pin), 0);
  s->setInteger(pin, 0);
  // The stored 0 wins over the fallback 1, so the getter must ask whether the key is present and
  // not whether its value is zero.
  EXPECT_EQ(s->integerForKey(pin, 1), 0);
  s->setInteger(pin, 3);
  EXPECT_EQ(s->integerForKey(pin, 1), 3);
}

TEST_F(SettingsTest, StartupDefaultsAreRegisteredNotStored) {
  const QVariantMap expected{
      {QStringLiteral("chosenSound"), QStringLiteral("spacy")},
      {QStringLiteral("coreImage"), false},
      {QStringLiteral("floatFLWindow"), false},
      {QStringLiteral("hideDropZone"), false},
      {QStringLiteral("hideIfNoMachinesDetected"), false},
      {QStringLiteral("iCloud"), false},
      {QStringLiteral("showRemoteTransferDestination"), true},
      {QStringLiteral("useGrowl"), false},
  };
  // Comparing the whole map also catches a default that was added or dropped, not just one with a
  // changed value.
  EXPECT_EQ(Settings::startupDefaults(), expected);

  auto s = open();
  s->registerDefaults(Settings::startupDefaults());
  EXPECT_EQ(s->stringForKey(QStringLiteral("chosenSound")), QStringLiteral("spacy"));
  EXPECT_TRUE(s->boolForKey(QStringLiteral("showRemoteTransferDestination")));
  EXPECT_FALSE(s->boolForKey(QStringLiteral("useGrowl")));
  // contains() and storedValues() look only at stored values, although the getters above already
  // return the registered ones.
  EXPECT_FALSE(s->contains(QStringLiteral("chosenSound")));
  EXPECT_TRUE(s->storedValues().isEmpty());

  // A stored value wins; removing it brings the default back.
  s->setString(QStringLiteral("chosenSound"), QStringLiteral("pop"));
  EXPECT_EQ(s->stringForKey(QStringLiteral("chosenSound")), QStringLiteral("pop"));
  // This clears the stored values and leaves the registered ones, so "spacy" shows again without a
  // new registerDefaults call.
  s->removeAllObjects();
  EXPECT_EQ(s->stringForKey(QStringLiteral("chosenSound")), QStringLiteral("spacy"));
  ASSERT_TRUE(s->flush());
  // The file now holds an empty object: registered defaults must not leak into it, or a later
  // change of a default would be hidden by the old value.
  EXPECT_EQ(SettingsDocument::parse(fileBytes()).value(), QVariantMap());
}

TEST_F(SettingsTest, ArrayAndDictionaryGettersCheckTheKind) {
  auto s = open();
  // A QStringList and a QVariantList of strings count as the same kind, so this value can be read
  // by both array getters.
  s->setObject(QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
  s->setObject(QStringLiteral("mixed"), QVariantList{QStringLiteral("a"), 2});
  s->setObject(QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
  s->setString(QStringLiteral("text"), QStringLiteral("a"));

  EXPECT_EQ(s->stringArrayForKey(QStringLiteral("names")),
            (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(s->arrayForKey(QStringLiteral("names")).size(), 2);
  // One element that is not a string empties the whole result; the getter neither skips the 2 nor
  // turns it into text.
  EXPECT_TRUE(s->stringArrayForKey(QStringLiteral("mixed")).isEmpty());
  EXPECT_EQ(s->arrayForKey(QStringLiteral("mixed")).size(), 2);
  EXPECT_TRUE(s->arrayForKey(QStringLiteral("dict")).isEmpty());
  EXPECT_TRUE(s->arrayForKey(QStringLiteral("text")).isEmpty());
  EXPECT_EQ(s->dictionaryForKey(QStringLiteral("dict")).value(QStringLiteral("k")),
            QStringLiteral("v"));
  EXPECT_TRUE(s->dictionaryForKey(QStringLiteral("names")).isEmpty());
}

TEST_F(SettingsTest, ValuesKeepTheirKindAcrossAReload) {
  // Covers what JSON has to escape (quote, backslash, line break, tab, a control character) and
  // UTF-8 of two and four bytes.
  const QString text = QStringLiteral("quote\" backslash\\ newline\n tab\t bell\x01 é 😀");
  // The pairs 1.0 and 1, and "YES" and true, would merge if the document lost the kind of a value.
  const QVariantMap values{
      {QStringLiteral("float one"), 1.0},
      {QStringLiteral("float"), 2.5},
      {QStringLiteral("negative zero"), -0.0},
      {QStringLiteral("tiny"), 1e-300},
      {QStringLiteral("integer"), 1},
      {QStringLiteral("big integer"), qint64(1) << 60},
      {QStringLiteral("YES text"), QStringLiteral("YES")},
      {QStringLiteral("bool"), true},
      {QStringLiteral("text"), text},
      {QStringLiteral("Launch On Login"), false},
      {QStringLiteral("nested"),
       QVariantMap{{QStringLiteral("list"), QVariantList{1.0, 2, QStringLiteral("x")}},
                   {QStringLiteral("empty"), QVariantMap()}}},
  };
  {
    // The inner scope destroys this object before the file is read again, and its destructor
    // writes what is still pending.
    auto s = open();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
      s->setObject(it.key(), it.value());
    }
    EXPECT_TRUE(s->lastSaveSucceeded());
  }
  auto reloaded = open();
  const QVariantMap stored = reloaded->storedValues();
  // QVariantMap sorts its keys, so the order in which they were set plays no part in this
  // comparison.
  ASSERT_EQ(stored.keys(), values.keys());
  EXPECT_EQ(stored.value(QStringLiteral("float one")).typeId(), QMetaType::Double);
  // The value went in as an int. Integers come back as 64-bit whatever type they had.
  EXPECT_EQ(stored.value(QStringLiteral("integer")).typeId(), QMetaType::LongLong);
  EXPECT_EQ(stored.value(QStringLiteral("bool")).typeId(), QMetaType::Bool);
  EXPECT_EQ(stored.value(QStringLiteral("YES text")).typeId(), QMetaType::QString);
  // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(stored.value(QStringLiteral("negative zero")).toDouble()));
  // An exact comparison: the number has to be written with enough digits to give the same double
  // back.
  EXPECT_EQ(stored.value(QStringLiteral("tiny")).toDouble(), 1e-300);
  EXPECT_EQ(stored.value(QStringLiteral("big integer")).toLongLong(), qint64(1) << 60);
  EXPECT_EQ(stored.value(QStringLiteral("text")).toString(), text);
  const QVariantList nested =
      stored.value(QStringLiteral("nested")).toMap().value(QStringLiteral("list")).toList();
  ASSERT_EQ(nested.size(), 3);
  EXPECT_EQ(nested[0].typeId(), QMetaType::Double);
  EXPECT_EQ(nested[1].typeId(), QMetaType::LongLong);
  // What was in memory before is what a reload gives: saving again changes nothing.
  EXPECT_EQ(SettingsDocument::serialize(stored), fileBytes());
}

TEST_F(SettingsTest, FolderIsPrivateAndUnstorableValuesAreRefused) {
  auto s = open();
  int changes = 0;
  QObject::connect(s.get(), &Settings::changed, s.get(), [&changes] { ++changes; });
  // Raw bytes and NaN have no JSON form. The third value shows that the check goes into lists and
  // does not stop at the outer type.
  s->setObject(QStringLiteral("data"), QByteArray("raw"));
  s->setObject(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
  s->setObject(QStringLiteral("nested data"), QVariantList{QByteArray("raw")});
  EXPECT_TRUE(s->storedValues().isEmpty());
  // A refused value leaves no trace: it is not stored, and no listener is told of a change.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(QFile::exists(m_path));

  // A storable value is needed here, since the refused ones give no reason to create the folder
  // whose mode is checked next.
  s->setBool(QStringLiteral("first_run"), true);
  ASSERT_TRUE(s->flush());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), &st), 0);
  // The mask drops the file type bits from st_mode; what is left must give access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(
      SettingsDocument::parse(fileBytes()).value().value(QStringLiteral("first_run")).toBool());
}

TEST(SettingsInMemory, EmptyPathKeepsValuesWithoutAFile) {
  Settings s{QString()};
  s.setBool(QStringLiteral("WOL"), true);
  EXPECT_TRUE(s.boolForKey(QStringLiteral("WOL")));
  EXPECT_TRUE(s.lastSaveSucceeded());
}

TEST_F(SettingsTest, ChangedOnlyWhenTheValueReallyChanges) {
  auto s = open();
  QStringList keys;
  QObject::connect(s.get(), &Settings::changed, s.get(),
                   [&keys](const QString& key) { keys.append(key); });
  const QString key = QStringLiteral("customPort");
  // Returns the keys signalled since the last call and empties the list, so each check sees only
  // the steps just before it.
  auto emitted = [&keys] { return std::exchange(keys, QStringList()); };

  s->setInteger(key, 5052);
  EXPECT_EQ(emitted(), QStringList{key});
  s->setInteger(key, 5052);
  s->setObject(key, int(5052));  // another integer type, same value
  EXPECT_TRUE(emitted().isEmpty());
  // 5052 and 5052.0 are written differently and reload as different kinds, so a change of kind
  // counts as a change.
  s->setFloat(key, 5052.0);  // same number, other kind
  EXPECT_EQ(emitted(), QStringList{key});
  s->setObject(QStringLiteral("list"), QVariantList{1, QStringLiteral("a")});
  // The first element goes from the number 1 to the text "1", which makes this a second real
  // change.
  s->setObject(QStringLiteral("list"), QStringList{QStringLiteral("1"), QStringLiteral("a")});
  EXPECT_EQ(emitted().size(), 2);
  // Same strings in another container type, so nothing has changed.
  s->setObject(QStringLiteral("list"), QVariantList{QStringLiteral("1"), QStringLiteral("a")});
  EXPECT_TRUE(emitted().isEmpty());

  s->removeObjectForKey(QStringLiteral("never stored"));
  EXPECT_TRUE(emitted().isEmpty());
  s->removeObjectForKey(key);
  EXPECT_EQ(emitted(), QStringList{key});

  // Registering a default is a change only for a key that is not stored.
  s->setBool(QStringLiteral("stored"), true);
  // Throws away the signal for "stored", so that the next check sees only what registering causes.
  emitted();
  // "stored" has a value of its own that hides the default, so what its readers see stays the
  // same; "fresh" goes from absent to true.
  s->registerDefaults({{QStringLiteral("stored"), false}, {QStringLiteral("fresh"), true}});
  EXPECT_EQ(emitted(), QStringList{QStringLiteral("fresh")});
  s->registerDefaults({{QStringLiteral("fresh"), true}});
  EXPECT_TRUE(emitted().isEmpty());

  s->removeAllObjects();
  // Only the two stored keys are signalled. "fresh" is merely registered and keeps its value, and
  // customPort was removed earlier.
  EXPECT_EQ(emitted(), (QStringList{QStringLiteral("list"), QStringLiteral("stored")}));
  s->removeAllObjects();
  EXPECT_TRUE(emitted().isEmpty());
}

TEST_F(SettingsTest, CorruptFileIsMovedAsideNotOverwritten) {
  const QByteArray corrupt("{\"WOL\": true, oops");
  // The bad file has to be in place before open(), which is when the settings are read.
  writeFile(corrupt);
  auto s = open();
  EXPECT_TRUE(s->storedValues().isEmpty());
  // Moving the file away keeps its bytes for the user and frees the name, so the next save cannot
  // destroy them.
  EXPECT_FALSE(QFile::exists(m_path));
  QStringList entries = folderEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_TRUE(entries[0].startsWith(QStringLiteral("settings.json.corrupt-")))
      << entries[0].toStdString();
  {
    QFile aside(QFileInfo(m_path).absolutePath() + QLatin1Char('/') + entries[0]);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), corrupt);
  }

  s->setBool(QStringLiteral("WOL"), true);
  EXPECT_TRUE(s->flush());
  // The corrupt copy and a new settings.json.
  EXPECT_EQ(folderEntries().size(), 2);

  // A second bad file within the same second gets a name of its own.
  s.reset();
  // Valid JSON, but not an object at the top, which is treated like a broken file.
  writeFile("[1, 2]");
  s = open();
  EXPECT_EQ(folderEntries().size(), 2);  // the new aside file, the first one; no settings.json
  EXPECT_FALSE(QFile::exists(m_path));
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileWhole) {
  auto s = open();
  s->setString(QStringLiteral("chosenSound"), QStringLiteral("spacy"));
  ASSERT_TRUE(s->flush());
  const QByteArray before = fileBytes();
  ASSERT_FALSE(before.isEmpty());

  // A file-size limit below the new document makes the write fail, for root too.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error that Settings can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the old one can be put back without privileges. The old
  // document plus 16 bytes leaves no room for the 4096 characters added below.
  small.rlim_cur = rlim_t(before.size() + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  s->setString(QStringLiteral("lastRecentIncoming"), QString(4096, u'x'));
  // Kept in a variable and checked after the limit is lifted, so that no assertion can leave the
  // test with the limit still in force.
  const bool savedUnderLimit = s->flush();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(savedUnderLimit);
  // The old document is intact byte for byte, and the folder listing shows that no partial file
  // stayed behind.
  EXPECT_EQ(fileBytes(), before);
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("settings.json")});
  // A failed save does not roll back memory: the value can still be read and is there for the next
  // attempt.
  EXPECT_EQ(s->stringForKey(QStringLiteral("lastRecentIncoming")).size(), 4096);

  // The next save writes everything held in memory.
  s->setBool(QStringLiteral("WOL"), true);
  EXPECT_TRUE(s->flush());
  // Reads through a second object, which can know the long text only from the file.
  EXPECT_EQ(open()->stringForKey(QStringLiteral("lastRecentIncoming")).size(), 4096);
}

// Signals between roles and scratch values are kept and signalled like any
// setting but never reach the file, and one an older version wrote there is
// not read back.
TEST_F(SettingsTest, InMemoryKeysAreSignalledButNeverWritten) {
  // Two of these three keys are in-memory ones, as if left behind in the file. Only WOL may be
  // read back.
  writeFile(R"({"WOL": true, "setSCPCancelled": true, "linklocalHostToTry": "fe80::1"})");
  auto s = open();
  EXPECT_TRUE(s->value(settingkeys::WOL));
  EXPECT_FALSE(s->contains(settingkeys::setSCPCancelled));
  EXPECT_TRUE(s->value(settingkeys::linklocalHostToTry).isEmpty());

  QStringList signalled;
  QObject::connect(s.get(), &Settings::changed, s.get(),
                   [&signalled](const QString& key) { signalled.append(key); });
  QStringList inMemory;
  for (const SettingKeyInfo& info : settingkeys::kAll) {
    if (info.storage == SettingStorage::InMemory) {
      inMemory.append(QString::fromLatin1(info.name));
      // Text is stored whatever type the key is declared with; what counts here is the signal and
      // the lack of a write.
      s->setString(QString::fromLatin1(info.name), QStringLiteral("scratch"));
    }
  }
  ASSERT_FALSE(inMemory.isEmpty());
  // The lists match in order and length, so each key was signalled once, by the time setString
  // returned.
  EXPECT_EQ(signalled, inMemory);
  EXPECT_FALSE(s->writePending());  // nothing for the file
  EXPECT_EQ(s->stringForKey(inMemory.constFirst()), QStringLiteral("scratch"));
  s->set(settingkeys::setSCPCancelled, true);
  EXPECT_TRUE(s->value(settingkeys::setSCPCancelled));

  // An in-memory key alone leaves nothing to write, so a key that belongs in the file is set to
  // bring about a save.
  s->set(settingkeys::totalTransferCount, 3);
  ASSERT_TRUE(s->flush());
  const QVariantMap written = SettingsDocument::parse(fileBytes()).value();
  // The save also drops the two in-memory keys that the file held at the start. Upper case sorts
  // before lower case, hence WOL first.
  EXPECT_EQ(written.keys(),
            (QStringList{QStringLiteral("WOL"), QStringLiteral("totalTransferCount")}));
  EXPECT_TRUE(Settings::isInMemoryKey(QStringLiteral("setSCPCancelled")));
  EXPECT_FALSE(Settings::isInMemoryKey(QStringLiteral("totalTransferCount")));
  // A name that is not declared counts as an ordinary setting and so goes to the file.
  EXPECT_FALSE(Settings::isInMemoryKey(QStringLiteral("not a key")));
}

// The declared keys are unique, and typed reads of absent keys give the
// declared value while absent, as the untyped reads do.
TEST(SettingKeys, NamesAreUniqueAndAbsentValuesAreTheDeclaredOnes) {
  QStringList names;
  for (const SettingKeyInfo& info : settingkeys::kAll) {
    names.append(QString::fromLatin1(info.name));
  }
  // removeDuplicates returns how many entries it took out, so 0 means that no name occurs twice.
  EXPECT_EQ(names.removeDuplicates(), 0);
  Settings s{QString()};
  // No defaults were registered on this object, so these values come from the key declarations
  // themselves, such as -1 for last_selected.
  EXPECT_TRUE(s.value(settingkeys::showDropShelf));
  EXPECT_TRUE(s.value(settingkeys::continuousClipboardSync));
  EXPECT_FALSE(s.value(settingkeys::hideDropZone));
  EXPECT_EQ(s.value(settingkeys::last_selected), -1);
  EXPECT_EQ(s.value(settingkeys::customPort), 0);
  EXPECT_EQ(settingkeys::windowFrame(QStringLiteral("crosshair")),
            QStringLiteral("NSWindow Frame crosshair"));
}

// Changes are written together: a burst within one turn of the event loop
// is one write, the next burst waits out the interval, and the destructor
// writes what is still pending.
TEST_F(SettingsTest, WritesAreCoalescedAndTheLastOnesAreNotLost) {
  auto s = open();
  for (int i = 0; i < 50; ++i) {
    s->setInteger(QStringLiteral("key %1").arg(i), i);
  }
  // The event loop has not run since the first change, so nothing can have been written yet.
  EXPECT_EQ(s->writeCount(), 0u);
  EXPECT_FALSE(QFile::exists(m_path));
  ASSERT_TRUE(test::waitUntil([&] { return s->writeCount() == 1; }, 2000));
  EXPECT_EQ(SettingsDocument::parse(fileBytes()).value().size(), 50);

  // Started after the first write was noticed, so it may measure less than the full interval. That
  // is why the check below asks for only half of it.
  QElapsedTimer sinceFirst;
  sinceFirst.start();
  for (int i = 0; i < 50; ++i) {
    // Each key gets a new value, since setting the old one again would be no change and leave
    // nothing to write. Key 7 becomes 107.
    s->setInteger(QStringLiteral("key %1").arg(i), i + 100);
  }
  // One turn of the loop was enough for the first burst, but this one must still be waiting for
  // the interval.
  QCoreApplication::processEvents();
  EXPECT_TRUE(s->writePending());
  ASSERT_TRUE(test::waitUntil([&] { return !s->writePending(); }, 2000));
  EXPECT_EQ(s->writeCount(), 2u);
  EXPECT_GE(sinceFirst.elapsed(), Settings::kMinWriteInterval.count() / 2);
  EXPECT_EQ(SettingsDocument::parse(fileBytes()).value().value(QStringLiteral("key 7")), 107);

  s->set(settingkeys::chosenSound, QStringLiteral("pop"));
  // Destroys the object without a flush or a turn of the loop, so only the destructor can have
  // written "pop".
  s.reset();
  EXPECT_EQ(open()->value(settingkeys::chosenSound), QStringLiteral("pop"));
}

// Quitting writes what waits for its turn.
TEST_F(SettingsTest, QuittingWritesWhatIsPending) {
  auto s = open();
  s->set(settingkeys::first_run, true);
  ASSERT_TRUE(s->flush());  // the next write now waits out the interval
  s->set(settingkeys::chosenSound, QStringLiteral("pop"));
  ASSERT_TRUE(s->writePending());
  // quit() has no effect before exec() runs, so it is posted as a timer that fires once the loop
  // has started.
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  EXPECT_FALSE(s->writePending());
  // One write from flush() and one from quitting. The object is still alive, so its destructor had
  // no part in it.
  EXPECT_EQ(s->writeCount(), 2u);
  EXPECT_EQ(SettingsDocument::parse(fileBytes()).value().value(QStringLiteral("chosenSound")),
            QStringLiteral("pop"));
}

struct ParseCase {
  const char* name;
  QByteArray document;
  bool ok;
  // For an accepted document, null means that the result must be an empty map.
  const char* key;  // checked when ok and set
  QMetaType::Type type;
};

TEST(SettingsDocumentTest, ParsesOnlyWellFormedObjects) {
  // Arrays nested 100 deep must pass and 200 deep must fail, so the depth limit has to lie between
  // them. It keeps a hostile or broken document from using up the stack.
  const QByteArray deepOk =
      QByteArray("{\"a\":") + QByteArray(100, '[') + QByteArray(100, ']') + "}";
  const QByteArray deepBad =
      QByteArray("{\"a\":") + QByteArray(200, '[') + QByteArray(200, ']') + "}";
  // An integer too large for 64 bits is accepted as a double, while 1e999, which no double can
  // hold, fails the whole document. A null at the top level is accepted but its key is left out.
  const ParseCase cases[] = {
      {"empty object", "{}", true, nullptr, QMetaType::UnknownType},
      {"blanks and BOM", "\xEF\xBB\xBF \n{ }\n", true, nullptr, QMetaType::UnknownType},
      {"float with fraction", "{\"a\":1.0}", true, "a", QMetaType::Double},
      {"float with exponent", "{\"a\":1e2}", true, "a", QMetaType::Double},
      {"integer", "{\"a\":-12}", true, "a", QMetaType::LongLong},
      {"integer past 64 bits", "{\"a\":123456789012345678901234}", true, "a", QMetaType::Double},
      {"surrogate pair", "{\"a\":\"\\ud83d\\ude00\"}", true, "a", QMetaType::QString},
      {"top-level null skipped", "{\"a\":null}", true, nullptr, QMetaType::UnknownType},
      {"nested 100 deep", deepOk, true, "a", QMetaType::QVariantList},
      {"array at the top", "[1]", false, nullptr, QMetaType::UnknownType},
      {"empty", "", false, nullptr, QMetaType::UnknownType},
      {"trailing text", "{} x", false, nullptr, QMetaType::UnknownType},
      {"trailing comma", "{\"a\":1,}", false, nullptr, QMetaType::UnknownType},
      {"leading zero", "{\"a\":01}", false, nullptr, QMetaType::UnknownType},
      {"bare minus", "{\"a\":-}", false, nullptr, QMetaType::UnknownType},
      {"dot without digits", "{\"a\":1.}", false, nullptr, QMetaType::UnknownType},
      {"float out of range", "{\"a\":1e999}", false, nullptr, QMetaType::UnknownType},
      {"unterminated string", "{\"a\":\"abc}", false, nullptr, QMetaType::UnknownType},
      {"raw control character", "{\"a\":\"a\tb\"}", false, nullptr, QMetaType::UnknownType},
      {"bad escape", "{\"a\":\"\\x\"}", false, nullptr, QMetaType::UnknownType},
      {"short unicode escape", "{\"a\":\"\\u12\"}", false, nullptr, QMetaType::UnknownType},
      {"invalid UTF-8", "{\"a\":\"\xC3\x28\"}", false, nullptr, QMetaType::UnknownType},
      {"key without quotes", "{a:1}", false, nullptr, QMetaType::UnknownType},
      {"nested 200 deep", deepBad, false, nullptr, QMetaType::UnknownType},
      {"truncated", "{\"a\":[1,2", false, nullptr, QMetaType::UnknownType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = SettingsDocument::parse(c.document);
    // ASSERT stops before the lines below read a result that is not there; on a mismatch the
    // parser's own error text is printed.
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().toStdString());
    if (c.ok && c.key != nullptr) {
      EXPECT_EQ(parsed->value(QString::fromLatin1(c.key)).typeId(), c.type);
    }
    if (c.ok && c.key == nullptr) {
      EXPECT_TRUE(parsed->isEmpty());
    }
  }
  // The last of two equal keys wins, even when its value is of another kind.
  EXPECT_EQ(SettingsDocument::parse("{\"a\":1,\"a\":\"last\"}")->value(QStringLiteral("a")),
            QStringLiteral("last"));
  // The text alone is as long as the limit, and the 8 characters around it push the document past
  // it. It is otherwise well formed, so size is the only reason to refuse it.
  EXPECT_FALSE(SettingsDocument::parse(
      "{\"a\":\"" + QByteArray(SettingsDocument::kMaxDocumentBytes, 'x') + "\"}"));
}

}  // namespace
}  // namespace flicklet
