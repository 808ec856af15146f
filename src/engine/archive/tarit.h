#pragma once

#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

#include "engine/archive/archivers.h"

namespace flicklet {

// Packs items into a tar archive with GNU tar: the first item creates the
// archive, every further one is appended, each under its own name relative
// to its parent folder, so items from different folders lie side by side at
// the top. Runs on a worker thread; waits for each tool run.
class tarIt final {
 public:
  tarIt() = delete;

  // "<temporary folder>/<first name>.tar".
  static QString archivePathFor(const QStringList& paths, const QString& temporaryFolder);
  static tl::expected<QString, ArchiveError> compress(const QStringList& paths,
                                                      const QString& temporaryFolder,
                                                      const CancelToken& cancel,
                                                      const FileLineCallback& showFile = {});
  // Writes archivePath; a failed or cancelled run leaves nothing behind.
  static tl::expected<void, ArchiveError> createTarArchive(const QString& archivePath,
                                                           const QStringList& paths,
                                                           const CancelToken& cancel,
                                                           const FileLineCallback& showFile = {});
  // The argument list of one run: "-cvf" for the first item, "-rvf" after.
  static QStringList argumentsFor(const QString& archivePath, const QString& itemPath, bool first);
};

}  // namespace flicklet
