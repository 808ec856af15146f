/*
 * Mirrors a folder kept by a sync client into a local cache and lists its files in a picker. Once
 * initializeiCloudAccess has accepted the folder, a watcher triggers scans; each result is
 * compared with the records in m_iCloudFilesDict, and new or changed files are copied to the
 * cache. Disk work runs on two one-thread queues, one for copies into the folder and one for
 * scans, caching and removal. Workers get names and paths by value and post their results back to
 * this object's thread, where the records are changed. The picker's signals lead to adding,
 * removing and opening files.
 */
#include "desktop/cloudfolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "desktop/cloudpickerviews.h"
#include "engine/archive/folderdescriptor.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

void callIfSet(const std::function<void()>& hook) {
  if (hook) {
    hook();
  }
}

// Keeps the raw byte count beside the formatted size, because processNewICloudData compares bytes
// and the text is rounded.
CloudFileRecord recordOf(const CloudFileInfo& info) {
  return CloudFileRecord{info.name, CloudFolder::transformedValue(info.size), info.modified,
                         info.size};
}

}  // namespace

const QString CloudFolder::kNoticeTitle = QStringLiteral("Flicklet iCloud support");
const QString CloudFolder::kErrorTitle = QStringLiteral("iCloud Error");

CloudFolder::CloudFolder(Settings& settings, AlertPresenter& alerts, Hooks hooks)
    : m_settings(settings), m_alerts(alerts), m_hooks(std::move(hooks)) {
  // An empty cache path and a missing openFile get defaults here, so openFile is later called
  // without a test. The other hooks may stay empty and are tested at each use.
  if (m_hooks.cacheFolder.isEmpty()) {
    m_hooks.cacheFolder = defaultCacheFolder();
  }
  if (!m_hooks.openFile) {
    m_hooks.openFile = [](const QString& path) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
  }
  // One thread per queue means jobs on it run one after another, so caching a file and removing
  // its cached copy cannot overlap.
  m_copyQueue.setMaxThreadCount(1);
  m_fileQueue.setMaxThreadCount(1);
  // Starting a running timer begins its interval again, so a burst of change signals ends in a
  // single scan after the last of them.
  m_rescanTimer.setSingleShot(true);
  m_rescanTimer.setInterval(kRescanDelayMs);
  connect(&m_rescanTimer, &QTimer::timeout, this, [this] { runScan(false); });
  connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { scheduleScan(); });
  connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { scheduleScan(); });

  connect(&m_picker, &CloudPicker::rowDoubleClicked, this,
          [this](int row) { icloudTableView_DoubleClick(row); });
  connect(&m_picker, &CloudPicker::closeRequested, this, [this] { closeICloudFolder(); });
  connect(&m_picker.table(), &MyTableView::deleteKeyPressed, this, [this] { removeFromiCloud(); });
  connect(&m_picker.table(), &MyTableView::removeFromiCloud, this, [this] { removeFromiCloud(); });
  connect(&m_picker.dropWell(), &DragAndDropView::fileDropped, this,
          [this](const QString& path) { addItemToCloud(path); });
}

CloudFolder::~CloudFolder() {
  // Workers capture this object, so both queues must be empty before its members go. The flag
  // shortens only the copies in m_transferCopies; other work is waited for to its end.
  for (const auto& job : std::as_const(m_transferCopies)) {
    job->cancel = true;
  }
  m_copyQueue.waitForDone();
  m_fileQueue.waitForDone();
}

QString CloudFolder::defaultCacheFolder() {
  // The generic data location carries no application name, so the path adds its own folder.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Flicklet/iCloud");
}

QString CloudFolder::transformedValue(const QVariant& value) {
  bool number = false;
  double s = value.toDouble(&number);
  const int type = value.typeId();
  // Strings, byte arrays and booleans can convert to a number too, so they are excluded by type.
  // Anything that is not a real number gives an empty text.
  if (!number || type == QMetaType::QString || type == QMetaType::QByteArray ||
      type == QMetaType::Bool) {
    return {};
  }
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  // The comparison is strict: 1024 stays "1024.00 B", while 1536 becomes "1.50 KB". Beyond TB the
  // number simply grows.
  while (s > 1024 && unit + 1 < std::size(kUnits)) {
    s /= 1024;
    ++unit;
  }
  return QString::asprintf("%4.2f %s", s, kUnits[unit]);
}

// --- the preference and access ---

void CloudFolder::setupICloudFromPrefs(bool on) {
  // The restart notice appears once in this object's life, whether the preference is switched on
  // or off.
  if (!m_warnedAboutICloud) {
    m_alerts.showMessage(AlertStyle::Informational, kNoticeTitle,
                         QStringLiteral("Please restart Flicklet for the changes to take effect."));
    m_warnedAboutICloud = true;
  }
  if (!on) {
    return;
  }
  prepareICloudFilePicker();
  if (!initializeiCloudAccess()) {
    m_alerts.showMessage(
        AlertStyle::Warning, kErrorTitle,
        QStringLiteral("The iCloud folder cannot be used (%1). Choose a folder that a sync "
                       "client keeps in the cloud in Flicklet's preferences.")
            .arg(cloudfiles::folderProblem(m_settings.value(settingkeys::iCloudFolder))));
  }
}

void CloudFolder::prepareICloudFilePicker() {
  qCInfo(lcDesktop, "prepareICloudFilePicker");
  callIfSet(m_hooks.addICloudDestination);
  m_picker.prepareTable(true);
}

bool CloudFolder::initializeiCloudAccess() {
  qCInfo(lcDesktop, "Initializing iCloud access...");
  const QString folder = m_settings.value(settingkeys::iCloudFolder);
  if (const QString problem = cloudfiles::folderProblem(folder); !problem.isEmpty()) {
    qCWarning(lcDesktop).noquote() << "the iCloud folder cannot be used:" << problem;
    // Both the member and the hook are told, so that adding and removing files is refused from
    // here on.
    m_iCloudGo = false;
    if (m_hooks.setICloudGo) {
      m_hooks.setICloudGo(false);
    }
    return false;
  }
  const QString cache = m_hooks.cacheFolder;
  if (!QDir().mkpath(cache)) {
    qCWarning(lcDesktop).noquote() << "could not make the iCloud cache folder" << cache;
    return false;
  }
  QFile::setPermissions(cache,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Resolved only after mkpath, since canonicalFilePath is empty for a path that does not exist.
  m_currentSearchPathICloud = QFileInfo(cache).canonicalFilePath();
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  // Compares resolved paths, so reaching the same folder through another link keeps the records.
  if (canonical != m_folder) {
    // Another folder: its own files only.
    m_iCloudFilesDict.reset();
    m_folder = canonical;
  }
  // An empty but present dictionary means access was set up; addItemToCloud and
  // processNewICloudData both refuse to work when it is absent.
  if (!m_iCloudFilesDict) {
    m_iCloudFilesDict.emplace();
  }
  m_iCloudGo = true;
  if (m_hooks.setICloudGo) {
    m_hooks.setICloudGo(true);
  }
  // Comes last, because the scan reads the folder and cache paths set above.
  readICloudContainer();
  return true;
}

void CloudFolder::restoreOnLaunch() {
  if (!m_settings.value(settingkeys::iCloud)) {
    return;
  }
  // Checks the folder before the destination is added, so a bad folder at launch leaves only a log
  // line. setupICloudFromPrefs adds the destination first and reports the problem in an alert.
  const QString problem = cloudfiles::folderProblem(m_settings.value(settingkeys::iCloudFolder));
  if (!problem.isEmpty()) {
    qCWarning(lcDesktop).noquote() << "the iCloud destination stays off:" << problem;
    return;
  }
  prepareICloudFilePicker();
  initializeiCloudAccess();
}

void CloudFolder::openICloudFolder() {
  m_picker.show();
  m_picker.raise();
  m_picker.activateWindow();
}

void CloudFolder::closeICloudFolder() {
  m_picker.hide();
}

// --- the scan ---

void CloudFolder::readICloudContainer() {
  const QStringList watched = m_watcher.directories() + m_watcher.files();
  // Qt logs a warning when removePaths gets an empty list. Removing the old paths keeps a former
  // folder from triggering scans; file paths come back through watch() after the scan.
  if (!watched.isEmpty()) {
    m_watcher.removePaths(watched);
  }
  m_watcher.addPath(m_folder);
  runScan(true);
}

void CloudFolder::scheduleScan() {
  m_rescanTimer.start();
}

void CloudFolder::runScan(bool withCache) {
  // One scan at a time. Any number of requests made meanwhile are remembered as one and served
  // when the current scan has reported back.
  if (m_scanRunning) {
    m_scanAgain = true;
    return;
  }
  m_scanRunning = true;
  // Copied here because the worker must not read members that this thread may change.
  const QString folder = m_folder;
  const QString cache = withCache ? m_currentSearchPathICloud : QString();
  (void)QtConcurrent::run(&m_fileQueue, [this, folder, cache, withCache] {
    auto scan = std::make_shared<Scan>(Scan{cloudfiles::scan(folder), {}});
    if (withCache) {
      scan->cache = cloudfiles::scan(cache);
    }
    QMetaObject::invokeMethod(
        this,
        [this, scan, folder, withCache] {
          m_scanRunning = false;
          // A result for a folder that was replaced during the scan is thrown away.
          if (folder == m_folder) {
            // The cache goes in first, so the folder's result can then drop what no longer exists
            // and copy only files whose date or size differs.
            if (withCache && scan->cache) {
              loadICloudQuery(*scan->cache);
            }
            // A failed scan leaves the records alone; treating it as an empty folder would delete
            // the whole cache.
            if (scan->folder) {
              iCloudDidUpdate(*scan->folder);
            } else {
              qCWarning(lcDesktop).noquote()
                  << "the iCloud folder cannot be read:" << scan->folder.error();
            }
          }
          if (m_scanAgain) {
            m_scanAgain = false;
            runScan(false);
          }
        },
        Qt::QueuedConnection);
  });
}

void CloudFolder::loadICloudQuery(const QList<CloudFileInfo>& cached) {
  if (!m_iCloudFilesDict) {
    m_iCloudFilesDict.emplace();
  }
  for (const CloudFileInfo& info : cached) {
    // Existing records win, as they may be newer than what the cache holds.
    if (!m_iCloudFilesDict->contains(info.name)) {
      m_iCloudFilesDict->insert(info.name, recordOf(info));
    }
  }
  reloadTable();
}

void CloudFolder::iCloudDidUpdate(const QList<CloudFileInfo>& results) {
  processNewICloudData(results);
  watch(results);
}

void CloudFolder::processNewICloudData(const QList<CloudFileInfo>& results) {
  if (!m_iCloudFilesDict) {
    return;
  }
  QSet<QString> names;
  for (const CloudFileInfo& info : results) {
    names.insert(info.name);
    const auto known = m_iCloudFilesDict->constFind(info.name);
    // A file is cached when it is new or when its date or size has changed. Its record is not
    // touched here but after the copy succeeds, so a failed copy still differs at the next scan
    // and is tried again.
    if (known == m_iCloudFilesDict->cend() || known->date != info.modified ||
        known->bytes != info.size) {
      cacheICloudItem(info);
    }
  }
  // A scan that read the folder is the whole truth: what it lacks is gone.
  bool removed = false;
  for (auto it = m_iCloudFilesDict->begin(); it != m_iCloudFilesDict->end();) {
    if (names.contains(it.key())) {
      ++it;
      continue;
    }
    // The name is copied before the erase, which destroys the key it refers to.
    const QString name = it.key();
    it = m_iCloudFilesDict->erase(it);
    removed = true;
    // Removal uses the same queue as caching, so a copy of this file queued earlier finishes first
    // and is then deleted.
    const QString cache = m_currentSearchPathICloud;
    (void)QtConcurrent::run(&m_fileQueue, [cache, name] { cloudfiles::removeFile(cache, name); });
    qCInfo(lcDesktop).noquote()
        << QStringLiteral("%1 removed from local cache because it no longer exists in iCloud")
               .arg(name);
  }
  // Only removals need a reload here; cached files reload the table when their copies end.
  if (removed) {
    reloadTable();
  }
}

void CloudFolder::cacheICloudItem(const CloudFileInfo& info) {
  // m_caching maps a name to the date being copied. A different date queues another copy. The
  // validity test matters because a missing entry reads as an invalid date, which would equal a
  // file's invalid date and block its copy.
  if (m_caching.value(info.name) == info.modified && info.modified.isValid()) {
    return;  // already on its way
  }
  m_caching.insert(info.name, info.modified);
  const QString folder = m_folder;
  const QString cache = m_currentSearchPathICloud;
  (void)QtConcurrent::run(&m_fileQueue, [this, folder, cache, info] {
    const auto written = cloudfiles::cacheCopy(folder, info.name, cache);
    if (written) {
      qCInfo(lcDesktop).noquote() << QStringLiteral("caching %1 complete").arg(info.name);
    } else {
      qCWarning(lcDesktop).noquote() << "caching" << info.name << "failed:" << written.error();
    }
    const bool ok = written.has_value();
    QMetaObject::invokeMethod(
        this,
        [this, folder, info, ok] {
          // If a newer date has replaced the entry meanwhile, it belongs to a later copy and must
          // stay.
          if (m_caching.value(info.name) == info.modified) {
            m_caching.remove(info.name);
          }
          // The folder may have changed while the copy ran; its files must not enter the new
          // folder's records.
          if (ok && folder == m_folder && m_iCloudFilesDict) {
            m_iCloudFilesDict->insert(info.name, recordOf(info));
          }
          reloadTable();
        },
        Qt::QueuedConnection);
  });
}

void CloudFolder::watch(const QList<CloudFileInfo>& files) {
  // Files are watched too, so a change in place (no rename) is seen.
  QStringList paths;
  // QFileSystemWatcher stops watching a file that was removed or renamed, so one replaced that way
  // is missing from this list and gets added again.
  const QStringList watched = m_watcher.files();
  for (const CloudFileInfo& info : files) {
    const QString path = m_folder + QLatin1Char('/') + info.name;
    if (!watched.contains(path)) {
      paths << path;
    }
  }
  if (!paths.isEmpty()) {
    m_watcher.addPaths(paths);
  }
}

void CloudFolder::reloadTable() {
  m_picker.reloadData(m_iCloudFilesDict ? m_iCloudFilesDict->values() : QList<CloudFileRecord>{});
  emit filesReloaded();
}

// --- adding ---

void CloudFolder::failCopy(const CopyObserver& observer, const QString& text) {
  // Reports a failure twice: to the user by alert and to the observer as false. A cancelled copy
  // takes neither route.
  m_alerts.showMessage(AlertStyle::Informational, kErrorTitle, text);
  if (observer.finished) {
    observer.finished(false);
  }
}

void CloudFolder::addItemToCloud(const QString& path, CopyObserver observer) {
  qCInfo(lcDesktop).noquote() << QStringLiteral("addItemToCloud: %1").arg(path);
  const QString name = QFileInfo(path).fileName();
  // Needs a successful initializeiCloudAccess. The checks run before anything is queued, so a
  // refusal reaches the observer before this method returns.
  if (!m_iCloudFilesDict || !m_iCloudGo) {
    failCopy(observer,
             QStringLiteral("\"%1\" was not copied: the iCloud folder is not set or cannot be "
                            "used. Choose a folder that a sync client keeps in the cloud in "
                            "Flicklet's preferences.")
                 .arg(name));
    return;
  }
  if (!FolderDescriptor::isOneComponent(name)) {
    failCopy(observer, QStringLiteral("\"%1\" cannot be copied to the iCloud folder: the name "
                                      "cannot be used there.")
                           .arg(path));
    return;
  }
  auto job = std::make_shared<CopyJob>();
  job->observer = std::move(observer);
  // Only copies with a finished callback count as transfers that cancelCloudCopies can stop. Files
  // dropped on the picker have none and run to their end.
  if (job->observer.finished) {
    m_transferCopies.append(job);
  }
  const QString folder = m_folder;
  (void)QtConcurrent::run(&m_copyQueue, [this, job, path, folder, name] {
    const auto progress = [this, job](quint64 done, quint64 total) {
      // Progress is reported on the worker thread, so it is posted to this object's thread before
      // the observer sees it.
      QMetaObject::invokeMethod(
          this,
          [job, done, total] {
            // Tested again on delivery, because progress already queued can arrive after the
            // cancel.
            if (!job->cancel && job->observer.progress) {
              job->observer.progress(done, total);
            }
          },
          Qt::QueuedConnection);
    };
    const auto result = cloudfiles::copyIn(path, folder, name, progress, job->cancel);
    QMetaObject::invokeMethod(
        this, [this, job, path, name, result] { copyEnded(job, path, name, result); },
        Qt::QueuedConnection);
  });
}

void CloudFolder::copyEnded(const std::shared_ptr<CopyJob>& job, const QString& path,
                            const QString& name, const tl::expected<void, CloudCopyError>& result) {
  m_transferCopies.removeAll(job);
  // A set flag counts as cancelled even if the copy had just succeeded. The observer's finished
  // callback is not called in this case.
  if (job->cancel || (!result && result.error().kind == CloudCopyError::Kind::Cancelled)) {
    qCInfo(lcDesktop).noquote() << "iCloud copy cancelled:" << path;
    return;
  }
  if (!result) {
    if (result.error().kind == CloudCopyError::Kind::NameTaken) {
      failCopy(job->observer, QStringLiteral("The file already exists in the cloud."));
    } else {
      failCopy(job->observer, QStringLiteral("\"%1\" could not be copied to the iCloud folder: %2.")
                                  .arg(name, result.error().reason));
    }
    return;
  }
  qCInfo(lcDesktop).noquote() << QStringLiteral("iCloud transfer successful: %1").arg(path);
  // Lists the file at once instead of waiting for the next scan, unless a scan has already found
  // it. Size and date come from the source file; if the scan sees others, the file is cached
  // again.
  if (m_iCloudFilesDict && !m_iCloudFilesDict->contains(name)) {
    const QFileInfo dropped(path);
    const CloudFileInfo info{name, dropped.size(), dropped.lastModified()};
    m_iCloudFilesDict->insert(name, recordOf(info));
    cacheICloudItem(info);
    reloadTable();
  }
  if (job->observer.finished) {
    job->observer.finished(true);
  }
}

void CloudFolder::cancelCloudCopies() {
  for (const auto& job : std::as_const(m_transferCopies)) {
    // The worker's copy sees the flag through the shared job. Clearing the list does not free a
    // running job, since the worker holds its own pointer.
    job->cancel = true;
  }
  m_transferCopies.clear();
}

// --- the picker's actions ---

void CloudFolder::removeFromiCloud() {
  // The name is taken before the question is asked, so a selection that changes while the alert is
  // open does not change which file is deleted.
  const QString name = m_picker.model().nameAt(m_picker.table().selectedRow());
  if (name.isEmpty()) {
    return;
  }
  m_alerts.showAlert(
      AlertRequest{AlertStyle::Warning,
                   QStringLiteral("Really delete this file?"),
                   QStringLiteral("This action is irreversible and will impact all other apps "
                                  "that access this iCloud repository."),
                   {QStringLiteral("Cancel"), QStringLiteral("Yes")},
                   {}},
      [this, name](const AlertAnswer& answer) {
        // Buttons are numbered in the order of the list above: 0 is Cancel, 1 is Yes.
        if (answer.buttonIndex == 1) {
          removeFileFromICloud(name);
        }
        m_picker.table().clearSelection();
      });
}

// Removes the selected file without the confirmation that removeFromiCloud asks for.
void CloudFolder::deleteSelectedFileFromICloud() {
  removeFileFromICloud(m_picker.model().nameAt(m_picker.table().selectedRow()));
}

void CloudFolder::removeFileFromICloud(const QString& name) {
  if (!m_iCloudGo || name.isEmpty()) {
    return;
  }
  const QString folder = m_folder;
  const QString cache = m_currentSearchPathICloud;
  (void)QtConcurrent::run(&m_fileQueue, [this, folder, cache, name] {
    const auto moved = cloudfiles::moveOut(folder, name);
    // The cached copy goes only after the file has left the folder. If that fails, cache, record
    // and table stay as they were.
    const bool uncached = moved && cloudfiles::removeFile(cache, name);
    const QString error = moved ? QString() : moved.error();
    QMetaObject::invokeMethod(
        this,
        [this, name, uncached, error] {
          if (!error.isEmpty()) {
            qCWarning(lcDesktop).noquote() << "could not take" << name << "out of iCloud:" << error;
            return;
          }
          if (uncached) {
            qCInfo(lcDesktop).noquote()
                << QStringLiteral("%1 removed from local iCloud cache").arg(name);
          }
          if (m_iCloudFilesDict) {
            m_iCloudFilesDict->remove(name);
          }
          reloadTable();
        },
        Qt::QueuedConnection);
  });
}

void CloudFolder::icloudTableView_DoubleClick(int row) {
  // The selection and its stored row are cleared before the checks, so a double click on no row
  // clears them too.
  m_picker.table().clearSelection();
  m_settings.set(settingkeys::last_selected, -1);
  const QString name = m_picker.model().nameAt(row);
  if (row < 0 || name.isEmpty() || m_currentSearchPathICloud.isEmpty()) {
    return;
  }
  // Opens the cached copy, not the file in the synced folder.
  m_hooks.openFile(m_currentSearchPathICloud + QLatin1Char('/') + name);
}

}  // namespace flicklet
