/*
 * Writes zip files through libarchive, handing each item's tree to the shared archive walker under
 * a chosen entry name. Both compress variants only pick the target path and entry names; one
 * routine opens, fills, closes and frees the writer. The first error ends the run and is the one
 * returned, after the partial file is removed.
 */
#include "engine/archive/zipit.h"

#include <QFile>

#include <archive.h>

#include "platform/logging.h"

namespace flicklet {

tl::expected<void, ArchiveError> ZipIt::createZipArchive(
    const QString& zipPath, const QList<QPair<QString, QString>>& items,
    const CancelToken& cancel) {
  QFile::remove(zipPath);
  ::archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  const QByteArray nativePath = QFile::encodeName(zipPath);
  if (archive_write_open_filename(writer, nativePath.constData()) != ARCHIVE_OK) {
    // Copied before the free below, as the text belongs to the writer.
    const QString message = QString::fromLocal8Bit(archive_error_string(writer));
    archive_write_free(writer);
    return tl::unexpected(ArchiveError{false, message});
  }
  // Starts as success, so an empty item list yields an archive without entries.
  tl::expected<void, ArchiveError> result;
  for (const auto& [path, name] : items) {
    result = Archivers::writeTree(writer, path, name, cancel);
    if (!result) {
      break;
    }
  }
  // Closing writes the zip's central directory, so a full disk may show up only here. An earlier
  // error is kept in preference to this one.
  if (archive_write_close(writer) != ARCHIVE_OK && result) {
    result =
        tl::unexpected(ArchiveError{false, QString::fromLocal8Bit(archive_error_string(writer))});
  }
  archive_write_free(writer);
  if (!result) {
    QFile::remove(zipPath);
  }
  return result;
}

tl::expected<QString, ArchiveError> ZipIt::compress(const QStringList& paths,
                                                    const QString& temporaryFolder,
                                                    const CancelToken& cancel) {
  // The name is fixed, so a second run in the same temporary folder replaces the first archive.
  const QString zipPath = Archivers::joinPath(temporaryFolder, QLatin1String(kLooseItemsName));
  qCInfo(lcEngine).noquote() << QStringLiteral("compress files - zip name is %1, files are: %2")
                                    .arg(zipPath, paths.join(QStringLiteral(", ")));
  QList<QPair<QString, QString>> items;
  for (const QString& path : paths) {
    items.append({path, Archivers::lastPathComponent(path)});
  }
  auto created = createZipArchive(zipPath, items, cancel);
  if (!created) {
    return tl::unexpected(created.error());
  }
  return zipPath;
}

tl::expected<QString, ArchiveError> ZipIt::compressIOSFolder(const QString& folderPath,
                                                             const QString& temporaryFolder,
                                                             const CancelToken& cancel) {
  const QString zipPath = Archivers::joinPath(
      temporaryFolder, Archivers::lastPathComponent(folderPath) + QStringLiteral(".izip"));
  // A folder "Photos" becomes "Photos.izip"; the empty entry name keeps "Photos" itself out of the
  // entry paths.
  auto created = createZipArchive(zipPath, {{folderPath, QString()}}, cancel);
  if (!created) {
    return tl::unexpected(created.error());
  }
  return zipPath;
}

}  // namespace flicklet
