/*
 * Holds the settings as two maps, stored values over registered defaults, and mirrors the stored
 * one to a JSON file. A read copies the value out under m_mutex and converts the copy after the
 * lock is gone. A change is normalized first, compared and applied under the lock, and then, with
 * the lock released, starts the write timer and emits changed(). The timer, application shutdown
 * and the destructor all end in flush(), which snapshots the map under the lock and does the disk
 * work outside it. Loading happens once, in the constructor, before anything else can reach the
 * object.
 */
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/logging.h"
#include "platform/settingsdocument.h"

namespace flicklet {

namespace {

// Bounds the search for a free name: after the plain stamped name, the suffixes -1 to -99 are
// tried.
constexpr int kMaxCorruptNameAttempts = 100;

// Edits the map it is given, so flush() passes a snapshot: the live map has to keep these keys for
// the rest of the run. Keys that are not in the map are no problem.
void removeInMemoryKeys(QVariantMap& values) {
  for (const SettingKeyInfo& info : settingkeys::kAll) {
    if (info.storage == SettingStorage::InMemory) {
      values.remove(QString::fromLatin1(info.name));
    }
  }
}

// The platform's string-to-bool: blanks skipped; Y/y/T/t, or a digit 1-9
// after an optional sign and leading zeros.
bool stringToBool(const QString& s) {
  // "  -007" is true: blanks, sign and zeros are passed over and 7 decides. "0x1" is false,
  // because x follows the zero. Letters are tested before the sign, so "+Y" is false as well.
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) {
    ++i;
  }
  if (i >= s.size()) {
    return false;
  }
  const QChar c = s[i];
  if (c == u'Y' || c == u'y' || c == u'T' || c == u't') {
    return true;
  }
  if (c == u'+' || c == u'-') {
    ++i;
  }
  while (i < s.size() && s[i] == u'0') {
    ++i;
  }
  return i < s.size() && s[i] >= u'1' && s[i] <= u'9';
}

// The leading integer of a string (blanks skipped, optional sign); clamps on
// overflow; 0 when there is none.
qint64 stringToInteger(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  quint64 magnitude = 0;
  // The limit is a magnitude, and the negative side reaches one further: 9223372036854775808
  // against 9223372036854775807.
  const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                 : quint64(std::numeric_limits<qint64>::max());
  bool overflow = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    const quint64 digit = quint64(s[i].unicode() - u'0');
    // Tested before multiplying, so the product cannot wrap. With the positive limit and
    // 922337203685477580 read so far, a next digit 7 gives exactly the maximum, while 8 lowers the
    // bound to ...579 and clamps. Once clamped, further digits leave the value at the limit.
    if (magnitude > (limit - digit) / 10) {
      overflow = true;
      magnitude = limit;
    } else if (!overflow) {
      magnitude = magnitude * 10 + digit;
    }
  }
  // The lowest qint64 has no positive counterpart, so it is returned directly; negating it would
  // overflow.
  if (negative) {
    return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
               ? std::numeric_limits<qint64>::min()
               : -qint64(magnitude);
  }
  return qint64(magnitude);
}

// The leading floating-point number of a string; 0 when there is none.
double stringToDouble(const QString& s) {
  // std::from_chars takes neither leading blanks nor a plus sign, so both are removed first. Text
  // after the number is ignored: " +1.5px" gives 1.5.
  const QByteArray utf8 = s.trimmed().toUtf8();
  const char* begin = utf8.constData();
  const char* end = begin + utf8.size();
  if (begin != end && *begin == '+') {
    ++begin;
  }
  double d = 0.0;
  const auto result = std::from_chars(begin, end, d, std::chars_format::general);
  // from_chars also accepts "inf" and "nan"; these read as 0, like text without a number.
  if (result.ec != std::errc() || !std::isfinite(d)) {
    return 0.0;
  }
  return d;
}

// Clamps first because converting a double outside the qint64 range is undefined. The upper
// literal rounds to 2^63 as a double, so the comparison must include equality. NaN would pass both
// tests, but normalize() and the document parser let only finite numbers into the maps.
qint64 doubleToInteger(double d) {
  if (d >= 9223372036854775807.0) {
    return std::numeric_limits<qint64>::max();
  }
  if (d <= -9223372036854775808.0) {
    return std::numeric_limits<qint64>::min();
  }
  return qint64(d);  // truncates toward zero
}

// Climbs to the nearest existing ancestor, then creates the missing folders on the way back down,
// each with mode 0700. Comparing the parent with the path ends the climb at the root. EEXIST
// counts as success, so another process may create the folder between the check and the call.
// After a failure the caller reads errno.
bool createPrivateFolder(const QString& path) {
  QFileInfo info(path);
  if (info.isDir()) {
    return true;
  }
  const QString parent = info.absolutePath();
  if (parent != path && !QFileInfo(parent).isDir() && !createPrivateFolder(parent)) {
    return false;
  }
  const QByteArray native = QFile::encodeName(path);
  return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// ---------------------------------------------------------------------------

Settings::Settings(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)) {
  // Runs before the connections are made and before another thread can know the object, which is
  // why load() touches the guarded members without locking.
  load();
  m_writeTimer.setSingleShot(true);
  connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
  if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr) {
    // Once the event loop ends the timer no longer fires, so a waiting change has to be written
    // here. Without an application object the destructor does that.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
  }
}

Settings::~Settings() {
  flush();
}

QString Settings::defaultFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Flicklet/settings.json");
}

QVariantMap Settings::startupDefaults() {
  return settingkeys::startupDefaults();
}

// The result points into the table of declared keys; the caller does not own it.
const SettingKeyInfo* Settings::keyInfo(const QString& name) {
  for (const SettingKeyInfo& info : settingkeys::kAll) {
    if (name == QLatin1String(info.name)) {
      return &info;
    }
  }
  return nullptr;
}

// A name that is not declared counts as one to be written to the file.
bool Settings::isInMemoryKey(const QString& name) {
  const SettingKeyInfo* info = keyInfo(name);
  return info != nullptr && info->storage == SettingStorage::InMemory;
}

QString Settings::filePath() const {
  return m_filePath;
}

void Settings::load() {
  if (m_filePath.isEmpty()) {
    return;
  }
  QFile file(m_filePath);
  if (!file.exists()) {
    return;
  }
  QString problem;
  // Checked before opening, so an oversized file is never read into memory.
  if (file.size() > SettingsDocument::kMaxDocumentBytes) {
    problem =
        QStringLiteral("the file is larger than %1 bytes").arg(SettingsDocument::kMaxDocumentBytes);
  } else if (!file.open(QIODevice::ReadOnly)) {
    problem = file.errorString();
  } else {
    // Asks for one byte more than allowed: if the file grew after the size check, parse() sees it
    // as too large instead of getting a silently cut document.
    const QByteArray bytes = file.read(SettingsDocument::kMaxDocumentBytes + 1);
    file.close();
    auto parsed = SettingsDocument::parse(bytes);
    if (parsed) {
      m_stored = std::move(*parsed);
      // Scratch values an older version wrote do not outlive their run.
      removeInMemoryKeys(m_stored);
      return;
    }
    problem = parsed.error();
  }

  // Keep the bad file for the user to look at; start empty.
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = QStringLiteral("%1.corrupt-%2").arg(m_filePath, stamp);
  for (int n = 1; QFileInfo::exists(aside) && n < kMaxCorruptNameAttempts; ++n) {
    aside = QStringLiteral("%1.corrupt-%2-%3").arg(m_filePath, stamp).arg(n);
  }
  // The name is checked again because the loop can also end by running out of attempts, with the
  // last name still taken.
  if (!QFileInfo::exists(aside) && QFile::rename(m_filePath, aside)) {
    qCWarning(lcSettings).noquote()
        << QStringLiteral(
               "The settings file %1 is unreadable (%2); moved it to %3 and started "
               "with empty settings")
               .arg(m_filePath, problem, aside);
  } else {
    // The bad file is still at its path, and a later save would replace it. Blocking saves keeps
    // it, and clearing the success flag makes flush() report failure even when nothing is pending.
    m_saveBlocked = true;
    m_lastSaveSucceeded = false;
    qCCritical(lcSettings).noquote()
        << QStringLiteral(
               "The settings file %1 is unreadable (%2) and could not be moved aside; "
               "changes will not be saved in this session")
               .arg(m_filePath, problem);
  }
}

// Called without m_mutex held, so readers on other threads do not wait for the disk. QSaveFile
// writes to a temporary file and replaces the real one only in commit(), so a failure before that
// leaves the previous settings in place.
bool Settings::save(const QVariantMap& values) {
  if (m_filePath.isEmpty()) {
    return true;  // kept in memory only
  }
  if (m_saveBlocked) {
    return false;
  }
  const auto fail = [this](const QString& why) {
    qCWarning(lcSettings).noquote()
        << QStringLiteral("Could not save the settings to %1: %2").arg(m_filePath, why);
    return false;
  };
  const QFileInfo info(m_filePath);
  if (!createPrivateFolder(info.absolutePath())) {
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
  }
  // Unbuffered, so a short write shows here: a buffered QSaveFile can
  // report a commit as done after its final flush came up short.
  QSaveFile file(m_filePath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    return fail(file.errorString());
  }
  const QByteArray bytes = SettingsDocument::serialize(values);
  const qint64 written = file.write(bytes);
  if (written != bytes.size()) {
    // Copied at once, since the cleanup calls below may change errno.
    const int error = errno;
    file.cancelWriting();
    file.commit();  // removes the partial temporary file
    return fail(QStringLiteral("only %1 of %2 bytes could be written (%3)")
                    .arg(qMax<qint64>(written, 0))
                    .arg(bytes.size())
                    .arg(QString::fromLocal8Bit(std::strerror(error))));
  }
  if (!file.commit()) {
    return fail(file.errorString());
  }
  return true;
}

// The caller must hold m_mutex; it is not recursive, so locking here again would deadlock. An
// entry found in m_stored is always valid, because invalid values are removed on storing and
// dropped on loading.
QVariant Settings::effectiveValueLocked(const QString& key) const {
  auto it = m_stored.constFind(key);
  if (it != m_stored.cend()) {
    return it.value();
  }
  return m_registered.value(key);
}

void Settings::registerDefaults(const QVariantMap& defaults) {
  QStringList changedKeys;
  {
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
      auto value = SettingsDocument::normalize(it.value());
      if (!value) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral(
                   "Not registering a default for %1: a value of type %2 cannot be stored")
                   .arg(it.key(), QString::fromLatin1(it.value().typeName()));
        continue;
      }
      // Compares what a reader sees before and after. With 5 stored, changing the default from 1
      // to 2 still reads 5, so no signal is due for that key.
      const QVariant before = effectiveValueLocked(it.key());
      if (value->isValid()) {
        m_registered.insert(it.key(), *value);
      } else {
        m_registered.remove(it.key());
      }
      if (!SettingsDocument::sameValue(before, effectiveValueLocked(it.key()))) {
        changedKeys.append(it.key());
      }
    }
  }
  // Emitted after the lock is released: a directly connected slot that reads a setting would
  // otherwise block on the mutex its own thread holds.
  for (const QString& key : std::as_const(changedKeys)) {
    emit changed(key);
  }
}

bool Settings::contains(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_stored.contains(key);
}

QVariant Settings::objectForKey(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return effectiveValueLocked(key);
}

bool Settings::boolForKey(const QString& key) const {
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
    // An invalid value means neither stored nor registered, so the declared absent value decides;
    // undeclared keys read as false.
    case QMetaType::UnknownType: {
      const SettingKeyInfo* info = keyInfo(key);
      return info != nullptr && info->absentBool;
    }
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::LongLong:
      return v.toLongLong() != 0;
    case QMetaType::Double:
      return v.toDouble() != 0.0;
    case QMetaType::QString:
      return stringToBool(v.toString());
    default:
      return false;
  }
}

// absentValue stands in only for a missing key; a list or dictionary that is present reads as 0.
// The string "12abc" gives 12, and the number -3.9 gives -3.
qint64 Settings::integerForKey(const QString& key, qint64 absentValue) const {
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return absentValue;
    case QMetaType::Bool:
      return v.toBool() ? 1 : 0;
    case QMetaType::LongLong:
      return v.toLongLong();
    case QMetaType::Double:
      return doubleToInteger(v.toDouble());
    case QMetaType::QString:
      return stringToInteger(v.toString());
    default:
      return 0;
  }
}

double Settings::floatForKey(const QString& key, double absentValue) const {
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return absentValue;
    case QMetaType::Bool:
      return v.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
      return double(v.toLongLong());
    case QMetaType::Double:
      return v.toDouble();
    case QMetaType::QString:
      return stringToDouble(v.toString());
    default:
      return 0.0;
  }
}

QString Settings::stringForKey(const QString& key) const {
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
    case QMetaType::QString:
      return v.toString();
    case QMetaType::Bool:
      return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
      return QString::number(v.toLongLong());
    // A float holding a whole number appears without a fraction here: 3.0 becomes "3".
    case QMetaType::Double:
      return SettingsDocument::numberText(v.toDouble());
    default:
      return {};
  }
}

// Tests validity rather than emptiness, so a stored empty string stays empty instead of turning
// into the declared value.
QString Settings::value(const SettingKey<QString>& key) const {
  const QVariant v = objectForKey(key);
  return v.isValid() ? stringForKey(key) : QString::fromUtf8(key.absent);
}

QVariantList Settings::arrayForKey(const QString& key) const {
  const QVariant v = objectForKey(key);
  // A stored QStringList was normalized to a QVariantList, so this one kind covers both.
  return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QStringList Settings::stringArrayForKey(const QString& key) const {
  QStringList out;
  for (const QVariant& element : arrayForKey(key)) {
    if (element.typeId() != QMetaType::QString) {
      return {};
    }
    out.append(element.toString());
  }
  return out;
}

QVariantMap Settings::dictionaryForKey(const QString& key) const {
  const QVariant v = objectForKey(key);
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

void Settings::setObject(const QString& key, const QVariant& value) {
  if (key.isEmpty()) {
    qCWarning(lcSettings) << "Not storing a setting without a key";
    return;
  }
  auto normalized = SettingsDocument::normalize(value);
  if (!normalized) {
    qCWarning(lcSettings).noquote()
        << QStringLiteral("Not storing the setting %1: a value of type %2 cannot be stored")
               .arg(key, QString::fromLatin1(value.typeName()));
    return;
  }
  {
    QMutexLocker lock(&m_mutex);
    // A missing key gives an invalid value, so removing a key that is not stored ends here with no
    // write and no signal. Defaults are left out of the comparison: storing a value equal to the
    // default still stores it.
    const QVariant before = m_stored.value(key);
    if (SettingsDocument::sameValue(before, *normalized)) {
      return;
    }
    if (normalized->isValid()) {
      m_stored.insert(key, *normalized);
    } else {
      m_stored.remove(key);
    }
  }
  if (!isInMemoryKey(key)) {
    scheduleWrite();
  }
  emit changed(key);
}

void Settings::removeObjectForKey(const QString& key) {
  setObject(key, QVariant());
}

void Settings::removeAllObjects() {
  QStringList changedKeys;
  {
    QMutexLocker lock(&m_mutex);
    if (m_stored.isEmpty()) {
      return;
    }
    // The names are taken before clearing, as the signals go out after the map is empty.
    changedKeys = m_stored.keys();
    m_stored.clear();
  }
  scheduleWrite();
  for (const QString& key : std::as_const(changedKeys)) {
    emit changed(key);
  }
}

void Settings::scheduleWrite() {
  {
    // Marked before the timer starts, because flush() does nothing unless a write is pending.
    QMutexLocker lock(&m_mutex);
    m_writePending = true;
  }
  if (m_writeTimer.isActive()) {
    return;  // this change goes with the write already waiting
  }
  // The first change after a quiet spell goes on the next turn of the event
  // loop; a burst of them waits out the interval since the last write.
  std::chrono::milliseconds wait{0};
  // If the last write ended 50 ms ago, this one waits the remaining 150 ms; after 200 ms or more,
  // or before any write, the wait stays 0.
  if (m_sinceLastWrite.isValid()) {
    const std::chrono::milliseconds since{m_sinceLastWrite.elapsed()};
    if (since < kMinWriteInterval) {
      wait = kMinWriteInterval - since;
    }
  }
  m_writeTimer.start(wait);
}

bool Settings::flush() {
  m_writeTimer.stop();
  QVariantMap snapshot;
  {
    QMutexLocker lock(&m_mutex);
    if (!m_writePending) {
      return m_lastSaveSucceeded;
    }
    // The flag is cleared under the same lock that copies the map, so a change arriving during the
    // save sets it again and gets its own write. Each write carries the whole map, so the next one
    // also includes what a failed one did not get to disk.
    m_writePending = false;
    snapshot = m_stored;
    // Saves that return without touching the file are not counted.
    if (!m_filePath.isEmpty() && !m_saveBlocked) {
      ++m_writeCount;
    }
  }
  removeInMemoryKeys(snapshot);
  const bool saved = save(snapshot);
  m_sinceLastWrite.start();
  QMutexLocker lock(&m_mutex);
  m_lastSaveSucceeded = saved;
  return saved;
}

bool Settings::writePending() const {
  QMutexLocker lock(&m_mutex);
  return m_writePending;
}

quint64 Settings::writeCount() const {
  QMutexLocker lock(&m_mutex);
  return m_writeCount;
}

QVariantMap Settings::storedValues() const {
  QMutexLocker lock(&m_mutex);
  return m_stored;
}

bool Settings::lastSaveSucceeded() const {
  QMutexLocker lock(&m_mutex);
  return m_lastSaveSucceeded;
}

}  // namespace flicklet
