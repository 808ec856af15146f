#pragma once

#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

#include "engine/archive/archivers.h"

namespace flicklet {

// Zip archives for mobile peers (".izip"), written with libarchive: the
// items at the archive's top level, no enclosing folder, zip64 where sizes
// need it. Runs on a worker thread.
class ZipIt final {
 public:
  ZipIt() = delete;

  static constexpr char kLooseItemsName[] = "temp_archive.izip";

  // Loose items: "<temporary folder>/temp_archive.izip" with every item at
  // the top.
  static tl::expected<QString, ArchiveError> compress(const QStringList& paths,
                                                      const QString& temporaryFolder,
                                                      const CancelToken& cancel);
  // One folder: "<temporary folder>/<name>.izip" holding its contents.
  static tl::expected<QString, ArchiveError> compressIOSFolder(const QString& folderPath,
                                                               const QString& temporaryFolder,
                                                               const CancelToken& cancel);
  // Writes zipPath from the given (path, entry name) items; an entry name of
  // "" puts a folder's contents at the top. Nothing stays behind on failure.
  static tl::expected<void, ArchiveError> createZipArchive(
      const QString& zipPath, const QList<QPair<QString, QString>>& items,
      const CancelToken& cancel);
};

}  // namespace flicklet
