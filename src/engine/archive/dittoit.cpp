/*
 * Packs the first of the given paths into one cpio file in the temporary folder. compress derives
 * the archive's path and hands over to createDittoArchive, which opens a libarchive writer, has
 * Archivers::writeTree add the entries and closes it. A failure while writing or closing removes
 * the file again, so a half-written archive is not left behind.
 */
#include "engine/archive/dittoit.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>

namespace flicklet {

tl::expected<QString, ArchiveError> dittoIt::compress(const QStringList& paths,
                                                      const QString& temporaryFolder,
                                                      const CancelToken& cancel) {
  const QString archivePath = Archivers::joinPath(
      temporaryFolder, Archivers::lastPathComponent(paths.value(0)) + QStringLiteral(".ditto"));
  auto created = createDittoArchive(archivePath, paths.value(0), cancel);
  if (!created) {
    return tl::unexpected(created.error());
  }
  return archivePath;
}

tl::expected<void, ArchiveError> dittoIt::createDittoArchive(const QString& archivePath,
                                                             const QString& itemPath,
                                                             const CancelToken& cancel) {
  QFile::remove(archivePath);
  ::archive* writer = archive_write_new();
  archive_write_set_format_cpio_odc(writer);
  const QByteArray nativePath = QFile::encodeName(archivePath);
  if (archive_write_open_filename(writer, nativePath.constData()) != ARCHIVE_OK) {
    // The text belongs to the writer, so it is copied before the writer is freed.
    const QString message = QString::fromLocal8Bit(archive_error_string(writer));
    archive_write_free(writer);
    return tl::unexpected(ArchiveError{false, message});
  }
  const QFileInfo info(itemPath);
  // isDir() looks through links, so isSymLink() is asked too: a link to a folder keeps its own
  // name, as a file does.
  const QString entryName =
      info.isDir() && !info.isSymLink() ? QString() : Archivers::lastPathComponent(itemPath);
  tl::expected<void, ArchiveError> result =
      Archivers::writeTree(writer, itemPath, entryName, cancel);
  // Closing writes out what is still buffered and can fail by itself; an earlier error from
  // writeTree is kept over this one.
  if (archive_write_close(writer) != ARCHIVE_OK && result) {
    result =
        tl::unexpected(ArchiveError{false, QString::fromLocal8Bit(archive_error_string(writer))});
  }
  archive_write_free(writer);
  if (!result) {
    QFile::remove(archivePath);
  }
  return result;
}

}  // namespace flicklet
