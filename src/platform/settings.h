#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

#include "platform/settingskeys.h"

namespace flicklet {

// The program's typed settings store: one JSON document, written atomically.
// Changes are coalesced: the first change after a quiet spell is written on
// the next turn of the event loop, later ones at most once per
// kMinWriteInterval; quitting, flush() and the destructor write whatever is
// pending. Keys declared in-memory (settingskeys.h) are kept and signalled
// like the others but never written to the file.
//
// A read looks at the stored value, then at the registered defaults; a key
// found in neither reads as NO, 0 or empty, except the keys whose declared
// value while absent says otherwise (showDropShelf, continuousClipboardSync).
// Values keep the type they were stored with ("YES" strings, floats, arrays
// and dictionaries); the typed getters convert on read only.
//
// The file format is SettingsDocument's. Storable values are the JSON
// kinds: bool, integers (kept as 64-bit), floats (kept as double, also when
// integral), strings, lists (QVariantList, QStringList) and dictionaries
// (QVariantMap, QVariantHash), nested freely. Other types (QByteArray,
// QDateTime, ...) are refused with a log line; store them as text.
//
// Reads may come from any thread; writes belong to the thread the object
// lives on (the main thread), where changed() is emitted.
class Settings final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(Settings)

 public:
  // Loads the document at filePath if there is one; a missing file starts
  // empty. A corrupt or unreadable one is logged and renamed to
  // "<file>.corrupt-<yyyyMMdd-HHmmss>" so it is never overwritten silently;
  // when even that fails, nothing is saved in this run. An empty filePath
  // keeps the settings in memory only.
  explicit Settings(QString filePath, QObject* parent = nullptr);
  // Writes what is pending.
  ~Settings() override;

  // Writes after a change are at least this far apart.
  static constexpr std::chrono::milliseconds kMinWriteInterval{200};

  // $XDG_CONFIG_HOME/Flicklet/settings.json (~/.config when unset).
  static QString defaultFilePath();
  // The defaults registered first thing at start-up.
  static QVariantMap startupDefaults();

  QString filePath() const;

  // Merges into the registered defaults; emits changed(key) for each key not
  // stored whose value reads differently afterwards.
  void registerDefaults(const QVariantMap& defaults);

  // Whether the key is stored (registered defaults do not count).
  bool contains(const QString& key) const;
  // Stored value, else registered default, else an invalid QVariant.
  QVariant objectForKey(const QString& key) const;

  // YES for true, a non-zero number, or a string that starts (after blanks)
  // with Y/y/T/t or, after an optional sign and zeros, a digit 1-9; absent
  // keys follow the absent-key rules.
  bool boolForKey(const QString& key) const;
  // Numbers (floats truncated) and the leading integer of strings; 0 when not
  // a number, or absentValue when the key is neither stored nor registered.
  qint64 integerForKey(const QString& key, qint64 absentValue = 0) const;
  double floatForKey(const QString& key, double absentValue = 0.0) const;
  // Strings, and numbers as text (YES/NO as "1"/"0"); empty otherwise.
  QString stringForKey(const QString& key) const;
  // Empty when absent or not an array / dictionary. stringArrayForKey is
  // also empty when an element is not a string.
  QVariantList arrayForKey(const QString& key) const;
  QStringList stringArrayForKey(const QString& key) const;
  QVariantMap dictionaryForKey(const QString& key) const;

  // Stores the value (written as above); emits changed(key) when the stored value
  // differs from the one before (in kind or value). An invalid QVariant
  // removes the key. A value of a type that cannot be stored is refused.
  void setObject(const QString& key, const QVariant& value);
  void setBool(const QString& key, bool value) { setObject(key, value); }
  void setInteger(const QString& key, qint64 value) { setObject(key, value); }
  void setFloat(const QString& key, double value) { setObject(key, value); }
  void setString(const QString& key, const QString& value) { setObject(key, value); }
  void removeObjectForKey(const QString& key);
  // Removes every stored key (registered defaults stay).
  void removeAllObjects();

  // Every stored key and value (for tests and the debug output).
  QVariantMap storedValues() const;

  // Typed access through the declared keys: a key neither stored nor
  // registered reads as its declared value while absent.
  bool value(const SettingKey<bool>& key) const { return boolForKey(key); }
  qint64 value(const SettingKey<qint64>& key) const { return integerForKey(key, key.absent); }
  double value(const SettingKey<double>& key) const { return floatForKey(key, key.absent); }
  QString value(const SettingKey<QString>& key) const;
  QStringList value(const SettingKey<QStringList>& key) const { return stringArrayForKey(key); }
  QVariantList value(const SettingKey<QVariantList>& key) const { return arrayForKey(key); }
  QVariantMap value(const SettingKey<QVariantMap>& key) const { return dictionaryForKey(key); }
  void set(const SettingKey<bool>& key, bool v) { setObject(key, v); }
  void set(const SettingKey<qint64>& key, qint64 v) { setObject(key, v); }
  void set(const SettingKey<double>& key, double v) { setObject(key, v); }
  void set(const SettingKey<QString>& key, const QString& v) { setObject(key, v); }
  void set(const SettingKey<QStringList>& key, const QStringList& v) { setObject(key, v); }
  void set(const SettingKey<QVariantList>& key, const QVariantList& v) { setObject(key, v); }
  void set(const SettingKey<QVariantMap>& key, const QVariantMap& v) { setObject(key, v); }
  template <typename T>
  void remove(const SettingKey<T>& key) {
    removeObjectForKey(key);
  }

  // The declared key of that name, or nullptr for a name not declared.
  static const SettingKeyInfo* keyInfo(const QString& name);
  // Whether the key is kept in memory only (never written to the file).
  static bool isInMemoryKey(const QString& name);

  // Writes pending changes now; returns whether the file holds them (true
  // when nothing was pending). Quitting the application calls it too.
  bool flush();
  // Whether changes wait for their write.
  bool writePending() const;
  // How many times the file was written (or a write was tried) so far.
  quint64 writeCount() const;

  // Whether the last save reached the disk.
  bool lastSaveSucceeded() const;

 signals:
  void changed(const QString& key);

 private:
  void load();
  bool save(const QVariantMap& values);
  void scheduleWrite();
  QVariant effectiveValueLocked(const QString& key) const;

  const QString m_filePath;
  mutable QMutex m_mutex;  // guards the maps and the save state
  QVariantMap m_stored;
  QVariantMap m_registered;
  bool m_lastSaveSucceeded = true;
  bool m_saveBlocked = false;  // a bad file could not be moved aside
  bool m_writePending = false;
  quint64 m_writeCount = 0;
  QTimer m_writeTimer;
  QElapsedTimer m_sinceLastWrite;
};

}  // namespace flicklet
