#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <tl/expected.hpp>

#include <atomic>
#include <functional>

namespace flicklet {

// One file of the cloud folder as a scan sees it.
struct CloudFileInfo {
  QString name;
  qint64 size = 0;
  QDateTime modified;
};

// Why a copy into the cloud folder did not happen.
struct CloudCopyError {
  enum class Kind { NameTaken, Cancelled, Failed };
  Kind kind = Kind::Failed;
  QString reason;
};

// The file operations of the cloud folder destination. Every one works
// relative to an open descriptor of the folder, takes names as one path
// component and never follows a link inside the folder. They block, so they
// run on a worker.
namespace cloudfiles {

// Why the folder cannot serve as the cloud folder (it is missing, not a
// folder, or not writable); empty when it can.
QString folderProblem(const QString& folder);

// The regular files of the folder, by name; hidden names (a sync client's
// own and ours) and links are left out. Nullopt-like error when the folder
// cannot be read.
tl::expected<QList<CloudFileInfo>, QString> scan(const QString& folder);

// Copies `source` into the folder under `name`: first into a private
// staging folder on the folder's own file system (the program's temporary
// folder when it lies there, else a hidden one inside the folder), then
// renamed into place without replacing anything. progress(done, total) is
// called after every piece; a set `cancel` stops the copy.
using CopyProgress = std::function<void(quint64 done, quint64 total)>;
tl::expected<void, CloudCopyError> copyIn(const QString& source, const QString& folder,
                                          const QString& name, const CopyProgress& progress,
                                          const std::atomic_bool& cancel);

// Copies the folder's file `name` into `cacheFolder` (replacing an older
// copy there), keeping its modification time.
tl::expected<void, QString> cacheCopy(const QString& folder, const QString& name,
                                      const QString& cacheFolder);

// Takes the regular file `name` out of the folder into the program's
// temporary folder (removed outright when that lies on another file system).
tl::expected<void, QString> moveOut(const QString& folder, const QString& name);

// Removes the regular file `name` of the folder; true when none is left.
bool removeFile(const QString& folder, const QString& name);

}  // namespace cloudfiles
}  // namespace flicklet
