#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/cloudfolderfiles.h"
#include "desktop/cloudpicker.h"
#include "engine/ports/featureports.h"

namespace flicklet {

class AlertPresenter;
class Settings;

// The cloud folder destination: a folder the user picked that a sync client
// carries to the cloud. Files dropped on its row are copied in, the folder
// is scanned and kept in step with inotify, and a local cache mirrors it for
// the picker panel, which lists the files and opens and removes them. File
// operations run on workers; the table of files belongs to the main thread.
class CloudFolder final : public QObject, public CloudPort {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CloudFolder)

 public:
  static const QString kNoticeTitle;
  static const QString kErrorTitle;
  static constexpr int kRescanDelayMs = 150;

  // What the destination asks of the rest of the program; unset ones do
  // nothing.
  struct Hooks {
    // The row into the destination list.
    std::function<void()> addICloudDestination;
    // Whether the folder is up (the wake road adds the row again then).
    std::function<void(bool go)> setICloudGo;
    // Opens a cached file (default: the desktop's opener for the file).
    std::function<void(const QString& path)> openFile;
    // The local cache folder (default: $XDG_DATA_HOME/Flicklet/iCloud).
    QString cacheFolder;
  };

  CloudFolder(Settings& settings, AlertPresenter& alerts, Hooks hooks);
  ~CloudFolder() override;

  // The size text: "%4.2f %@" in B, KB, MB, GB or TB (1024 stays B, and
  // sizes of 1024 TB and more stay in TB); null for anything but a number.
  static QString transformedValue(const QVariant& value);
  static QString defaultCacheFolder();

  // The preference check box: the restart notice once per run, and with the
  // box on the row, the picker and access to the folder.
  void setupICloudFromPrefs(bool on);
  void prepareICloudFilePicker();
  // Checks the folder and starts the scan; false (and not up) when the
  // folder is not set or cannot be used.
  bool initializeiCloudAccess();
  // At launch: the destination again when the setting is on and the folder
  // is usable.
  void restoreOnLaunch();

  void openICloudFolder();
  void closeICloudFolder();

  // CloudPort.
  void addItemToCloud(const QString& path, CopyObserver observer) override;
  void cancelCloudCopies() override;
  // The picker's drop well.
  void addItemToCloud(const QString& path) { addItemToCloud(path, {}); }

  // The Delete key and "Remove From iCloud": asks, then removes the file of
  // the row selected when asked. Nothing without a selection.
  void removeFromiCloud();
  void deleteSelectedFileFromICloud();
  void icloudTableView_DoubleClick(int row);

  bool iCloudGo() const { return m_iCloudGo; }
  bool warnedAboutICloud() const { return m_warnedAboutICloud; }
  // Name → record; none until the folder is up.
  const std::optional<QMap<QString, CloudFileRecord>>& iCloudFilesDict() const {
    return m_iCloudFilesDict;
  }
  QString currentSearchPathICloud() const { return m_currentSearchPathICloud; }
  QString containerFolder() const { return m_folder; }
  CloudPicker& picker() { return m_picker; }

 signals:
  // The table of files was reloaded.
  void filesReloaded();

 private:
  struct CopyJob {
    CopyObserver observer;
    std::atomic_bool cancel{false};
  };
  struct Scan {
    tl::expected<QList<CloudFileInfo>, QString> folder;
    tl::expected<QList<CloudFileInfo>, QString> cache;
  };

  void readICloudContainer();
  void scheduleScan();
  void runScan(bool withCache);
  void loadICloudQuery(const QList<CloudFileInfo>& cached);
  void iCloudDidUpdate(const QList<CloudFileInfo>& results);
  void processNewICloudData(const QList<CloudFileInfo>& results);
  void cacheICloudItem(const CloudFileInfo& info);
  void removeFileFromICloud(const QString& name);
  void copyEnded(const std::shared_ptr<CopyJob>& job, const QString& path, const QString& name,
                 const tl::expected<void, CloudCopyError>& result);
  void failCopy(const CopyObserver& observer, const QString& text);
  void reloadTable();
  void watch(const QList<CloudFileInfo>& files);

  Settings& m_settings;
  AlertPresenter& m_alerts;
  Hooks m_hooks;
  CloudPicker m_picker;
  QFileSystemWatcher m_watcher;
  QTimer m_rescanTimer;
  // Copies in, one at a time in the order handed in; scans, caching and
  // removals, one at a time as well.
  QThreadPool m_copyQueue;
  QThreadPool m_fileQueue;
  QList<std::shared_ptr<CopyJob>> m_transferCopies;
  QHash<QString, QDateTime> m_caching;

  bool m_warnedAboutICloud = false;
  bool m_iCloudGo = false;
  bool m_scanRunning = false;
  bool m_scanAgain = false;
  std::optional<QMap<QString, CloudFileRecord>> m_iCloudFilesDict;
  QString m_currentSearchPathICloud;
  QString m_folder;
};

}  // namespace flicklet
