/*
 * Shows an item through an asynchronous D-Bus call to the file manager, and opens the item's
 * folder instead when the bus is not connected or the call fails. The caller is not held up and
 * gets no result; a folder that cannot be opened is only logged.
 */
#include "engine/workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include "platform/logging.h"

namespace flicklet {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

}  // namespace

void FreedesktopWorkspace::openFolderWithDesktop(const QString& folder) {
  // QDesktopServices needs a QGuiApplication. Without one xdg-open is started as a separate
  // process, and success then means only that it started.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
      return;
    }
  } else if (QProcess::startDetached(QStringLiteral("xdg-open"), {folder})) {
    return;
  }
  qCWarning(lcEngine).noquote() << "findFileInFinder: open -R launch failed:" << folder;
}

QString FreedesktopWorkspace::folderToOpenFor(const QString& absolutePath) {
  const QFileInfo info(absolutePath);
  // Drops the last component without looking at the disk: "/a/b.txt" and the folder "/a/b" both
  // give "/a".
  return info.absolutePath();
}

void FreedesktopWorkspace::revealItem(const QString& absolutePath) {
  if (absolutePath.isEmpty() || !absolutePath.startsWith(QLatin1Char('/'))) {
    return;
  }
  const QString folder = folderToOpenFor(absolutePath);
  if (!m_bus.isConnected()) {
    m_openFolder(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(absolutePath).toString()} << QString();
  // The watcher belongs to the application and the lambda holds copies of folder and opener, so
  // the reply can be handled after this workspace is gone.
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kShowItemsTimeoutMs),
                                              QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, QCoreApplication::instance(),
                   [watcher, folder, openFolder = m_openFolder] {
                     // A timeout arrives as an error too.
                     if (watcher->isError()) {
                       openFolder(folder);
                     }
                     watcher->deleteLater();
                   });
}

}  // namespace flicklet
