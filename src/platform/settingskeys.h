/*
 * Turns one table of settings into compile-time keys and an untyped list of the same keys, so the
 * two cannot drift apart. FLICKLET_SETTING_KEYS is expanded twice: first into one SettingKey
 * constant per row, whose type fixes how its value is read and written, then into kAll, which
 * reads name, storage and flag default back from those constants. The declarations must therefore
 * come before kAll. Values themselves are not held here. A read falls from the stored value to a
 * registered default, such as those of startupDefaults, and last to the key's own absent value.
 */
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <cstddef>
#include <type_traits>

namespace flicklet {

// Where a key's value lives. Persisted keys are written to the settings
// file; in-memory keys are signals between roles and scratch values of one
// run: readable and observable through Settings::changed like any other,
// never written to the file, and dropped when an old file still holds them.
enum class SettingStorage { Persisted, InMemory };

// What a typed key's default is held as: numbers and flags as themselves,
// texts as a literal, lists and dictionaries always empty.
template <typename T>
struct SettingDefaultOf {
  using type = std::nullptr_t;
};
// The specializations match the exact type. A row typed int instead of qint64 would fall to the
// general template, whose nullptr_t member cannot carry a number.
template <>
struct SettingDefaultOf<bool> {
  using type = bool;
};
template <>
struct SettingDefaultOf<qint64> {
  using type = qint64;
};
template <>
struct SettingDefaultOf<double> {
  using type = double;
};
// A literal pointer stands in for the QString because the keys are constexpr objects, and a
// QString member would rule that out. The text must be turned into a QString when the default is
// read.
template <>
struct SettingDefaultOf<QString> {
  using type = const char*;
};

// One settings key: its exact name in the file, the type its value is read
// and written as, the value read while it is neither stored nor registered,
// and where it lives. Converts to the name, so the store's untyped calls
// take it too.
template <typename T>
struct SettingKey {
  using Value = T;
  // Read as Latin-1 by key() and by the comparison, so a name outside that range would come out
  // garbled. The pointer is not owned; the table passes string literals, which live for the whole
  // run.
  const char* name;
  // Follows from T: last_selected holds the qint64 -1 and chosenSound the literal "". For a
  // QStringList, QVariantList or QVariantMap key it is only a nullptr, so code that is generic
  // over T has to produce the empty container itself.
  typename SettingDefaultOf<T>::type absent;
  SettingStorage storage;

  // Gives the name in the file, which can differ from the identifier: LaunchOnLogin.key() is
  // "Launch On Login". Each call builds a new QString.
  QString key() const { return QString::fromLatin1(name); }
  operator QString() const { return key(); }  // NOLINT(google-explicit-constructor)
  // Compares against the literal directly, without building a QString for the key. The match is
  // case-sensitive, which matters here: overwriteFiles and OverwriteFiles are two separate keys,
  // and a text equal to one is not equal to the other.
  friend bool operator==(const QString& text, const SettingKey& k) {
    return text == QLatin1String(k.name);
  }
};

// The untyped view of a key, for the store's own look-ups.
struct SettingKeyInfo {
  // Shares the literal of the typed key, so a look-up has to compare text, not pointers. The value
  // type is not kept: from this view alone a flag cannot be told from a text or a number.
  const char* name;
  SettingStorage storage;
  bool absentBool;  // what boolForKey reads while the key is neither stored nor registered
};

// Every key the program keeps, once: identifier (the name itself where it is
// one), exact name, value type, value while absent, storage.
// clang-format off
#define FLICKLET_SETTING_KEYS(X)                                                       \
  /* drop zone, menus and windows */                                                   \
  X(hideDropZone,                  "hideDropZone",                  bool,         false, Persisted) \
  X(customDropzone,                "customDropzone",                bool,         false, Persisted) \
  X(noAlpha,                       "noAlpha",                       bool,         false, Persisted) \
  X(lockDropZoneLocation,          "lockDropZoneLocation",          bool,         false, Persisted) \
  X(darkMenubar,                   "darkMenubar",                   bool,         false, Persisted) \
  X(collapseMenu,                  "collapseMenu",                  bool,         false, Persisted) \
  X(coreImage,                     "coreImage",                     bool,         false, Persisted) \
  X(floatFLWindow,                 "floatFLWindow",                 bool,         false, Persisted) \
  X(pinDestinationsWindow,         "pinDestinationsWindow",         qint64,       0,     Persisted) \
  X(neverHideDestinationsList,     "neverHideDestinationsList",     bool,         false, Persisted) \
  X(show_progress_in_menuitem,     "show_progress_in_menuitem",     bool,         false, Persisted) \
  X(showDropShelf,                 "showDropShelf",                 bool,         true,  Persisted) \
  X(dropCatcherDebug,              "dropCatcherDebug",              bool,         false, Persisted) \
  X(showRemoteTransferDestination, "showRemoteTransferDestination", bool,         false, Persisted) \
  X(useMachineNameNotUserName,     "useMachineNameNotUserName",     bool,         false, Persisted) \
  X(welcomeWindowShown,            "welcomeWindowShown",            bool,         false, Persisted) \
  X(useGrowl,                      "useGrowl",                      bool,         false, Persisted) \
  X(versionNumber,                 "versionNumber",                 double,       0.0,   Persisted) \
  X(first_run,                     "first_run",                     bool,         false, Persisted) \
  X(MountainLionChangesWarning,    "MountainLionChangesWarning",    bool,         false, Persisted) \
  X(never_bother,                  "never_bother",                  bool,         false, Persisted) \
  X(otherWarnings,                 "otherWarnings",                 bool,         false, Persisted) \
  X(neverBother,                   "neverBother",                   bool,         false, Persisted) \
  X(LaunchOnLogin,                 "Launch On Login",               QString,      "",    Persisted) \
  X(hideInDock,                    "hideInDock",                    bool,         false, Persisted) \
  X(largerFont,                    "largerFont",                    bool,         false, Persisted) \
  X(alreadyRemindedAboutCustomDropzoneSync, "alreadyRemindedAboutCustomDropzoneSync", bool, false, Persisted) \
  X(last_selected,                 "last_selected",                 qint64,       -1,    InMemory)  \
  /* sounds and notices */                                                             \
  X(chosenSound,                   "chosenSound",                   QString,      "",    Persisted) \
  X(audioFeedback,                 "audioFeedback",                 bool,         false, Persisted) \
  X(alertMeForIncomingFiles,       "alertMeForIncomingFiles",       bool,         false, Persisted) \
  X(useCustomIncomingPanel,        "useCustomIncomingPanel",        bool,         false, Persisted) \
  /* own host, publishing and browsing */                                              \
  X(customHost,                    "customHost",                    QString,      "",    Persisted) \
  X(customPublishName,             "customPublishName",             QString,      "",    Persisted) \
  X(customPort,                    "customPort",                    qint64,       0,     Persisted) \
  X(mostRecentLocalHost,           "mostRecentLocalHost",           QString,      "",    Persisted) \
  X(currentLocalHostIP,            "currentLocalHostIP",            QString,      "",    Persisted) \
  X(theHost,                       "theHost",                       QString,      "",    Persisted) \
  X(previousHost,                  "previousHost",                  QString,      "",    Persisted) \
  X(noBonjour,                     "noBonjour",                     bool,         false, Persisted) \
  X(onlyManual,                    "onlyManual",                    bool,         false, Persisted) \
  X(hideIfNoMachinesDetected,      "hideIfNoMachinesDetected",      bool,         false, Persisted) \
  X(iCloud,                        "iCloud",                        bool,         false, Persisted) \
  X(iCloudFolder,                  "iCloudFolder",                  QString,      "",    Persisted) \
  X(additionalDestinations,        "additionalDestinations",        QVariantList, {},    Persisted) \
  X(trustedClients,                "trustedClients",                QStringList,  {},    Persisted) \
  X(WOL,                           "WOL",                           bool,         false, Persisted) \
  /* sending */                                                                        \
  X(preserveResourceForks,         "preserveResourceForks",         bool,         false, Persisted) \
  X(droppedHost,                   "droppedHost",                   QString,      "",    InMemory)  \
  X(droppedUserName,               "droppedUserName",               QString,      "",    InMemory)  \
  X(chosenDestination,             "chosenDestination",             QString,      "",    InMemory)  \
  X(lastChosenDestination,         "lastChosenDestination",         QString,      "",    InMemory)  \
  X(lastChosenPort,                "lastChosenPort",                qint64,       0,     InMemory)  \
  X(linklocalHostToTry,            "linklocalHostToTry",            QString,      "",    InMemory)  \
  X(lastSentPath,                  "lastSentPath",                  QString,      "",    InMemory)  \
  X(lastArchivedDataPath,          "lastArchivedDataPath",          QString,      "",    InMemory)  \
  X(setSCPCancelled,               "setSCPCancelled",               bool,         false, InMemory)  \
  /* receiving */                                                                      \
  X(incoming_file_approvals,       "incoming_file_approvals",       bool,         false, Persisted) \
  X(saveURLForSandbox,             "saveURLForSandbox",             QString,      "",    Persisted) \
  X(incomingDestination,           "incomingDestination",           QString,      "",    Persisted) \
  X(tempIncomingDestination,       "tempIncomingDestination",       QString,      "",    Persisted) \
  X(useAsDefaultSaveLocation,      "useAsDefaultSaveLocation",      bool,         false, Persisted) \
  X(overwriteFiles,                "overwriteFiles",                bool,         false, Persisted) \
  X(OverwriteFiles,                "OverwriteFiles",                bool,         false, Persisted) \
  X(locationToWriteData,           "locationToWriteData",           QString,      "",    Persisted) \
  X(totalTransferCount,            "totalTransferCount",            qint64,       0,     Persisted) \
  X(lastRecentIncoming,            "lastRecentIncoming",            QStringList,  {},    Persisted) \
  X(lastPasteboardReceived,        "lastPasteboardReceived",        QString,      "",    InMemory)  \
  /* messages and clipboard */                                                         \
  X(lastRecentIncomingMessages,    "lastRecentIncomingMessages",    QVariantMap,  {},    Persisted) \
  X(addressForReturnReceipt,       "addressForReturnReceipt",       QString,      "",    InMemory)  \
  X(FlickletPhoneNumber,           "FlickletPhoneNumber",           QString,      "",    InMemory)  \
  X(clipboard_requests,            "clipboard_requests",            bool,         false, Persisted) \
  X(continuousClipboardSync,       "continuousClipboardSync",       bool,         true,  Persisted) \
  X(clipboardSyncHosts,            "clipboardSyncHosts",            QStringList,  {},    Persisted) \
  /* links and the relay */                                                            \
  X(relayWSURL,                    "relayWSURL",                    QString,      "",    Persisted) \
  X(relayStatURL,                  "relayStatURL",                  QString,      "",    Persisted) \
  X(relayOrigin,                   "relayOrigin",                   QString,      "",    Persisted) \
  X(tunnelSession,                 "tunnelSession",                 QString,      "",    Persisted) \
  X(tunnelToken,                   "tunnelToken",                   QString,      "",    Persisted) \
  X(usageAnalyticsOptOut,          "usageAnalyticsOptOut",          bool,         false, Persisted) \
  /* secure copy and tunnels */                                                        \
  X(ExecutableSearchPath,          "ExecutableSearchPath",          QString,      "",    Persisted) \
  X(recentscps,                    "recentscps",                    QStringList,  {},    Persisted) \
  X(Favorites,                     "Favorites",                     QVariantList, {},    Persisted) \
  X(NSDefaultOpenDirectory,        "NSDefaultOpenDirectory",        QString,      "",    Persisted) \
  X(tunneledhosts,                 "tunneledhosts",                 QStringList,  {},    Persisted) \
  X(defaulthost,                   "defaulthost",                   QString,      "",    Persisted)
// clang-format on

namespace settingkeys {

// Fills the SettingKey aggregate by position, so the order name, absent, storage must match the
// struct. The {} of a list row becomes a nullptr. A row's type must not contain a bare comma, as
// in QMap<QString, int>, since the preprocessor would split it into two arguments. Being inline,
// each key is one object across all sources that include this header.
#define FLICKLET_DECLARE_SETTING_KEY(id, text, Type, absentValue, where) \
  inline constexpr SettingKey<Type> id{text, absentValue, SettingStorage::where};
// The row for last_selected, for example, becomes a SettingKey<qint64> named last_selected that
// holds "last_selected", -1 and SettingStorage::InMemory. Identifiers must be unique or this line
// does not compile. A name repeated under two identifiers would compile, and both keys would then
// mean the same entry.
FLICKLET_SETTING_KEYS(FLICKLET_DECLARE_SETTING_KEY)
#undef FLICKLET_DECLARE_SETTING_KEY

// A window's stored frame: this prefix and the window's name ("x y w h").
inline constexpr char windowFramePrefix[] = "NSWindow Frame ";
// The prefix ends in a space, so a window named "Main" gives "NSWindow Frame Main". These names
// are made at run time and have no row in the table, so a search of kAll does not find them and
// they have no storage or absent value there.
inline QString windowFrame(const QString& windowName) {
  return QString::fromLatin1(windowFramePrefix) + windowName;
}

namespace detail {
// Reduces a typed key to the one default the untyped view keeps. It is constexpr so that kAll can
// be built at compile time.
template <typename T>
constexpr bool absentBool(const SettingKey<T>& key) {
  // The choice has to be made at compile time. With a plain conversion to bool, the literal "" of
  // a text key would count as true, being a pointer that is not null, and the -1 of last_selected
  // would be true as well.
  if constexpr (std::is_same_v<T, bool>) {
    return key.absent;
  } else {
    // Numbers, texts and containers all report false, so a false in SettingKeyInfo does not show
    // that the key is a flag.
    return false;
  }
}
}  // namespace detail

// Every key, untyped.
#define FLICKLET_SETTING_KEY_INFO(id, text, Type, absentValue, where) \
  SettingKeyInfo{(id).name, (id).storage, detail::absentBool(id)},
// Keeps the order of the table, and its length follows the number of rows, so a new row needs no
// change here. Two entries show the range: showDropShelf carries true from its row, while
// customPort carries false because it is a number.
inline constexpr SettingKeyInfo kAll[] = {FLICKLET_SETTING_KEYS(FLICKLET_SETTING_KEY_INFO)};
#undef FLICKLET_SETTING_KEY_INFO

// The defaults registered first thing at start-up: read while a key is not
// stored, yet never counted as stored.
inline QVariantMap startupDefaults() {
  // The keys turn into their names through the implicit QString conversion. Two entries change
  // what a read gives: chosenSound goes from "" to "spacy", and showRemoteTransferDestination from
  // false to true. The others repeat the false of their table rows. Code that reads absentBool
  // straight from kAll misses this, as it still holds false for showRemoteTransferDestination.
  // Flags that are true in the table, such as continuousClipboardSync, need no entry. Each call
  // returns a new map.
  return {
      {chosenSound, QStringLiteral("spacy")},
      {coreImage, false},
      {floatFLWindow, false},
      {hideDropZone, false},
      {hideIfNoMachinesDetected, false},
      {iCloud, false},
      {showRemoteTransferDestination, true},
      {useGrowl, false},
  };
}

}  // namespace settingkeys
}  // namespace flicklet
