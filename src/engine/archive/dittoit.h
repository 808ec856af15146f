#pragma once

#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

#include "engine/archive/archivers.h"

namespace flicklet {

// The ".ditto" archive: a cpio archive (odc format) of the first item only,
// written with libarchive. A file is stored under its name; a folder by its
// contents. Runs on a worker thread.
class dittoIt final {
 public:
  dittoIt() = delete;

  static tl::expected<QString, ArchiveError> compress(const QStringList& paths,
                                                      const QString& temporaryFolder,
                                                      const CancelToken& cancel);
  static tl::expected<void, ArchiveError> createDittoArchive(const QString& archivePath,
                                                             const QString& itemPath,
                                                             const CancelToken& cancel);
};

}  // namespace flicklet
